#pragma once
// The local files the page may load: regular files at any depth below one of a few folders, and
// nothing else (not the folders themselves, not their neighbours).
#include "platform/read-only-file.hpp"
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

  // Where `path` (the absolute path the page asked for, already percent-decoded) lies: the
  // folder of the scope whose path, as configured or resolved, it starts with, and the rest of
  // it, at least one component. Only the text is looked at, but for resolving the folders' own
  // paths. Fails with "outside the local file scope".
  struct Place {
    std::filesystem::path folder;
    std::filesystem::path relative;
  };
  [[nodiscard]] Result<Place> locate(std::string_view path) const;

  // Opens the regular file at `path` for reading when it lies below a folder of the scope, walked
  // from that folder without following any symbolic link and without leaving it; the descriptor
  // is what is served, so the path is never looked up by name twice. Fails with "outside the
  // local file scope" or "not found". Touches the disk: call it from a thread that may wait.
  [[nodiscard]] Result<platform::ReadOnlyFile> open(
      std::string_view path, platform::ReadOnlyFile::Walk walk = platform::ReadOnlyFile::Walk::Kernel) const;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
};

// True when `inner` has every component of `outer` and at least one more (both already real).
bool strictly_below(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace quorvan::framework
