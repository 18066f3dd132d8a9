#include "platform/read-only-file.hpp"

#include "platform/child-process.hpp"
#include "platform/windows/windows-api.hpp"

#include <winternl.h>

#include <algorithm>
#include <vector>

namespace quorvan::platform {
namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::string error_text(DWORD code) { return describe_os_error(os_error(static_cast<int>(code))); }
std::string last_error_text() { return error_text(::GetLastError()); }

constexpr std::string_view kOutside = "outside the folder";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (valid()) ::CloseHandle(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// Opens one component by name relative to an open folder, never following a reparse point (a
// link or junction is opened as itself and refused by the caller). The name is not parsed again
// from the root, so a folder renamed or swapped while the path is walked cannot lead outside.
Result<Handle> open_relative(HANDLE folder, const std::wstring& name, bool want_folder) {
  if (name.size() * sizeof(wchar_t) > 0xFFFC) return fail(error_text(ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING object_name{};
  object_name.Buffer = const_cast<wchar_t*>(name.c_str());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE opened = nullptr;
  const ACCESS_MASK access = want_folder ? (FILE_TRAVERSE | SYNCHRONIZE) : (GENERIC_READ | SYNCHRONIZE);
  const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                        (want_folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
  const NTSTATUS status = ::NtCreateFile(&opened, access, &attributes, &status_block, nullptr, 0, kShareAll, FILE_OPEN,
                                         options, nullptr, 0);
  if (status < 0) return fail(error_text(::RtlNtStatusToDosError(status)));
  Handle handle(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(last_error_text());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(want_folder ? std::string(kOutside) : std::string("not a regular file"));
  }
  return handle;
}

// The size of a regular file on disk; anything else (a folder, a link, a pipe, a device) is refused.
Result<std::uint64_t> regular_file_size(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return fail(last_error_text());
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail("not a regular file");
  }
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points to; it is then
  // refused below as not a regular file. Others may keep writing and deleting meanwhile.
  Handle handle(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return fail(last_error_text());
  auto size = regular_file_size(handle.get());
  if (!size) return fail(size.error());
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(handle.release()), *size);
}

// Windows has no call that resolves a whole path beneath a folder, so both ways walk it one
// component at a time from the folder opened before.
Result<ReadOnlyFile> ReadOnlyFile::open_beneath(const std::filesystem::path& folder,
                                                const std::filesystem::path& relative, Walk /*walk*/) {
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) {
    return fail(std::string(kOutside));
  }
  if (relative.native().find(L'\0') != std::wstring::npos) return fail(std::string(kOutside));
  std::vector<std::wstring> parts;
  for (const auto& part : relative) parts.push_back(part.native());
  // A trailing separator leaves an empty last part: the path names a folder, not a file.
  const std::wstring last = parts.back();
  parts.pop_back();
  if (last.empty() || last == L"." || last == L"..") return fail("not a regular file");
  // The folder's own path may hold links; below it, none is followed.
  Handle base(::CreateFileW(folder.c_str(), FILE_TRAVERSE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!base.valid()) return fail(last_error_text());
  std::vector<Handle> open_folders;
  const auto current = [&] { return open_folders.empty() ? base.get() : open_folders.back().get(); };
  for (const std::wstring& part : parts) {
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (open_folders.empty()) return fail(std::string(kOutside));
      open_folders.pop_back();
      continue;
    }
    auto next = open_relative(current(), part, true);
    if (!next) return fail(next.error());
    open_folders.push_back(std::move(*next));
  }
  auto file = open_relative(current(), last, false);
  if (!file) return fail(file.error());
  auto size = regular_file_size(file->get());
  if (!size) return fail(size.error());
  return ReadOnlyFile(reinterpret_cast<std::intptr_t>(file->release()), *size);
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
