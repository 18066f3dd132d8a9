#include "platform/append-file.hpp"

#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  // Shared for reading, writing and deleting, so the agent and other tools may use the file too.
  HANDLE handle = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(handle);
  return ok != 0 && written == bytes.size();
}

}  // namespace quorvan::platform
