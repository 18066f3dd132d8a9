#include "platform/read-only-file.hpp"

#include "platform/child-process.hpp"
#include "platform/windows/windows-api.hpp"

#include <algorithm>

namespace quorvan::platform {
namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::string last_error_text() { return describe_os_error(os_error(static_cast<int>(::GetLastError()))); }

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points to; it is then
  // refused below as not a regular file. Others may keep writing and deleting meanwhile.
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    std::string text = last_error_text();
    ::CloseHandle(handle);
    return fail(std::move(text));
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ::CloseHandle(handle);
    return fail("not a regular file");
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(handle), size);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(as_handle(fd_));
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ != -1) ::CloseHandle(as_handle(fd_));
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<char> buffer) const {
  if (fd_ == -1) return fail("the file is closed");
  // A read at an offset through OVERLAPPED on a synchronous handle: no shared file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(as_handle(fd_), buffer.data(), want, &read, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(last_error_text());
  }
  return static_cast<std::size_t>(read);
}

}  // namespace quorvan::platform
