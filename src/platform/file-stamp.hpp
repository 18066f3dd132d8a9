#pragma once
// What tells one version of a file from another without reading it: which file it is, its size
// and when it was last written.
#include <cstdint>
#include <filesystem>

namespace quorvan::platform {

struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;  // the file's number on its device (inode, file index)
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` leads to; `exists` false when it cannot be looked at.
FileStamp file_stamp(const std::filesystem::path& path);

}  // namespace quorvan::platform
