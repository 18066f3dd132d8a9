#include "platform/file-stamp.hpp"

#include <sys/stat.h>
#include <time.h>

namespace quorvan::platform {
namespace {

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileStamp file_stamp(const std::filesystem::path& path) {
  FileStamp stamp;
  // Taken first: whatever changes the file after this instant gets a change time from this
  // instant's clock tick or a later one.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.volume = static_cast<std::uint64_t>(info.st_dev);
  stamp.file = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified = nanoseconds(info.st_mtim);
  stamp.changed = nanoseconds(info.st_ctim);
  stamp.settled = stamp.changed < nanoseconds(now) - std::chrono::nanoseconds(kStampSettleTime).count();
  return stamp;
}

}  // namespace quorvan::platform
