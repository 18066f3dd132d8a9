/*
 * Writes a file's new content into a fresh temporary beside it and then swaps it in, so a reader
 * sees either the old content or all of the new one. Temporaries are named from the target's file
 * name, the process id and a per-process serial, which lets remove_temporaries_beside recognise
 * leftovers and delete them before each replace. The swap uses ReplaceFileW when the target exists
 * and MoveFileExW otherwise. Any failure after the temporary exists deletes it again.
 */
#include "platform/replace-file.hpp"

#include "platform/os-error.hpp"
#include "platform/windows/windows-api.hpp"

#include <atomic>
#include <string_view>
#include <system_error>

namespace quorvan::platform {
namespace {

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// The temporary files' names: "." + name + "." + process id + "-" + serial + ".tmp".
bool is_temporary_of(const std::wstring& entry, const std::wstring& prefix) {
  constexpr std::wstring_view kSuffix = L".tmp";
  // The length test makes sure something lies between prefix and suffix; e.g. for notes.json the
  // prefix is ".notes.json." and ".notes.json.1234-7.tmp" leaves "1234-7".
  if (entry.size() <= prefix.size() + kSuffix.size() || !entry.starts_with(prefix) || !entry.ends_with(kSuffix)) {
    return false;
  }
  const std::wstring_view middle =
      std::wstring_view(entry).substr(prefix.size(), entry.size() - prefix.size() - kSuffix.size());
  const auto dash = middle.find(L'-');
  // Both sides of the first dash must be non-empty; a second dash then fails the digit check
  // below, so "12-3-4" is rejected.
  if (dash == 0 || dash == std::wstring_view::npos || dash + 1 == middle.size()) return false;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && (middle[i] < L'0' || middle[i] > L'9')) return false;
  }
  return true;
}

void remove_temporaries_beside(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A bare file name has an empty parent, so the current folder is listed instead.
  const auto folder = parent.empty() ? std::filesystem::path(L".") : parent;
  const std::wstring prefix = L"." + path.filename().wstring() + L".";
  std::error_code ec;
  // Errors end the listing through ec instead of throwing, so the cleanup is best effort and never
  // stops the caller.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    // One that cannot be removed now goes with a later replace.
    if (is_temporary_of(name, prefix)) (void)::DeleteFileW(it->path().c_str());
  }
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // Sharing read, write and delete keeps this reader from blocking other writers, or a replace, of
  // the same file.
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
    // A zero-byte read marks the end, so an empty file yields an empty string, not nullopt.
    if (read == 0) break;
    content.append(buffer, read);
  }
  ::CloseHandle(file);
  return content;
}

void remove_replace_leftovers(const std::filesystem::path& path) { remove_temporaries_beside(path); }

Status replace_file(const std::filesystem::path& path, std::string_view bytes, std::uint32_t /*new_file_mode*/) {
  remove_temporaries_beside(path);
  // A folder in the way is refused as Windows refuses it (wine would move the file over it).
  const DWORD existing = ::GetFileAttributesW(path.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(os_error_text(ERROR_ACCESS_DENIED));
  }
  // Shared by every call in the process, so two concurrent replaces of the same path get distinct
  // temporaries.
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
  // Marks the handle closed, so a later discard only deletes the temporary.
  file = INVALID_HANDLE_VALUE;
  // ReplaceFileW keeps the replaced file's security and attributes; where there is no file yet,
  // a move that returns only once it is on the disk.
  if (existing != INVALID_FILE_ATTRIBUTES &&
      ::ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return {};
  }
  // Also reached when ReplaceFileW fails; the temporary then takes the target's place by a plain
  // move.
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return discard(last_error_text());
  }
  return {};
}

}  // namespace quorvan::platform
