#include "platform/file-stamp.hpp"
#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {

FileStamp file_stamp(const std::filesystem::path& path) {
  FileStamp stamp;
  // No access asked for: the details can be read while another process writes the file.
  HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return stamp;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!read) return stamp;
  const auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
  stamp.exists = true;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.file = join(info.nFileIndexHigh, info.nFileIndexLow);
  stamp.size = join(info.nFileSizeHigh, info.nFileSizeLow);
  // 100-nanosecond ticks.
  const std::uint64_t ticks = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  stamp.modified_seconds = static_cast<std::int64_t>(ticks / 10'000'000);
  stamp.modified_nanoseconds = static_cast<std::int64_t>(ticks % 10'000'000) * 100;
  return stamp;
}

}  // namespace quorvan::platform
