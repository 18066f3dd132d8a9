#pragma once
// The local files the page may load: regular files at any depth below one of a few folders, and
// nothing else (not the folders themselves, not their neighbours).
#include "support/result.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace quorvan::config {
struct LocalFileScope;
}

namespace quorvan::framework {

class FileScope {
 public:
  FileScope() = default;
  explicit FileScope(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // The configured patterns ("$LOCALDATA/<folders>/**") with the local data folder put in. A
  // pattern of any other form allows nothing; a scope that is switched off has no folders.
  static FileScope from_config(const config::LocalFileScope& scope, const std::filesystem::path& local_data_home);

  // `path` is the absolute path the page asked for, already percent-decoded. Answers its real
  // path (symbolic links, "." and ".." resolved) when that lies strictly below the real path of a
  // folder of the scope; fails with "outside the local file scope" or "not found" otherwise.
  // Touches the disk: call it from a thread that may wait.
  Result<std::filesystem::path> resolve(std::string_view path) const;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
};

// True when `inner` has every component of `outer` and at least one more (both already real).
bool strictly_below(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace quorvan::framework
