#pragma once
// What tells one state of a file from another without reading it: which file the name leads to,
// its size and when it was last written. Two equal stamps mean the file is very likely unchanged.
#include <cstdint>
#include <filesystem>

namespace quorvan::platform {

struct FileStamp {
  bool exists = false;
  std::uint64_t volume = 0;  // the device (Linux) or the volume's serial number (Windows)
  std::uint64_t file = 0;    // the inode (Linux) or the file index (Windows)
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the last write, in the system's own finest unit
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` leads to (links followed); `exists` false when there is none or it
// cannot be looked at.
FileStamp file_stamp(const std::filesystem::path& path);

}  // namespace quorvan::platform
