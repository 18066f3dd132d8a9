#pragma once
// What tells one state of a file from another without reading it: which file the name leads to,
// its size, when it was last written and when it last changed in any way. Every rewrite gives
// another stamp, unless it comes so soon after the stamp was taken that the system's coarse file
// times cannot tell the two apart; `settled` says when that can no longer happen.
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace quorvan::platform {

// More than the coarsest step in which a system advances file times (a clock tick on Linux,
// about 16 ms on Windows).
inline constexpr std::chrono::milliseconds kStampSettleTime{1000};

struct FileStamp {
  bool exists = false;
  std::uint64_t volume = 0;  // the device (Linux) or the volume's serial number (Windows)
  std::uint64_t file = 0;    // the inode (Linux) or the file index (Windows)
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // the last write, in the system's own finest unit; can be set back
  std::int64_t changed = 0;   // the last change of content or details, in the same unit; never set back
  // The last change lay more than kStampSettleTime before the stamp was taken, so any later
  // change of the file gives another `changed`.
  bool settled = false;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` leads to (links followed); `exists` false when there is none or it
// cannot be looked at.
FileStamp file_stamp(const std::filesystem::path& path);

}  // namespace quorvan::platform
