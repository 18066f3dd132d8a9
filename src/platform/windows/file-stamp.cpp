#include "platform/file-stamp.hpp"

#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {
namespace {

// In the unit of file times: 100 ns.
std::int64_t file_time_units(std::chrono::milliseconds span) { return span.count() * 10'000; }

}  // namespace

FileStamp file_stamp(const std::filesystem::path& path) {
  FileStamp stamp;
  // Taken first: whatever changes the file after this instant gets a change time from this
  // instant's clock step or a later one.
  FILETIME now_time{};
  ::GetSystemTimePreciseAsFileTime(&now_time);
  const auto now =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime);
  // Only the attributes are asked for, and every kind of sharing allowed, so that looking never
  // gets in the way of a writer replacing the file.
  HANDLE file =
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return stamp;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0 &&
                     ::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0;
  ::CloseHandle(file);
  if (!known) return stamp;
  stamp.exists = true;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = times.LastWriteTime.QuadPart;
  stamp.changed = times.ChangeTime.QuadPart;
  stamp.settled = stamp.changed < now - file_time_units(kStampSettleTime);
  return stamp;
}

}  // namespace quorvan::platform
