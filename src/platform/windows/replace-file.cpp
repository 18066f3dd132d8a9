#include "platform/replace-file.hpp"

#include "platform/child-process.hpp"
#include "platform/windows/windows-api.hpp"

#include <atomic>

namespace quorvan::platform {
namespace {

std::string last_error_text() { return describe_os_error(os_error(static_cast<int>(::GetLastError()))); }

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
      ::CloseHandle(file);
      return std::nullopt;
    }
    if (read == 0) break;
    content.append(buffer, read);
  }
  ::CloseHandle(file);
  return content;
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes) {
  // A folder in the way is refused as Windows refuses it (wine would move the file over it).
  const DWORD existing = ::GetFileAttributesW(path.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(describe_os_error(os_error(ERROR_ACCESS_DENIED)));
  }
  static std::atomic<unsigned> serial{0};
  const auto parent = path.parent_path();
  const auto folder = parent.empty() ? std::filesystem::path(L".") : parent;
  const std::filesystem::path temp =
      folder / (L"." + path.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(serial.fetch_add(1)) + L".tmp");
  // CREATE_NEW: a leftover of the same name is never written through.
  HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_error_text());
  const auto discard = [&](std::string text) {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::DeleteFileW(temp.c_str());
    return fail(std::move(text));
  };
  DWORD written = 0;
  if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return discard(last_error_text());
  }
  if (!::FlushFileBuffers(file)) return discard(last_error_text());
  ::CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  // ReplaceFileW keeps the replaced file's security and attributes; where there is no file yet,
  // a move that returns only once it is on the disk.
  if (existing != INVALID_FILE_ATTRIBUTES &&
      ::ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return {};
  }
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return discard(last_error_text());
  }
  return {};
}

}  // namespace quorvan::platform
