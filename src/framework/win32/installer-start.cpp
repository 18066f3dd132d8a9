/*
 * Writes a downloaded setup program into a new, randomly named folder below the temporary root,
 * puts the restart arguments file beside it, and starts the program detached. Both files are
 * created with CREATE_NEW, so nothing already present is overwritten. On any failure the files and
 * the folder are removed and the first error is returned. make_windows_installer_starter wraps
 * this in the blocking starter, and own_windows_arguments and windows_temp_root supply the options
 * it needs.
 */
#include "framework/win32/installer-start.hpp"

#include "framework/blocking-installer-starter.hpp"
#include "platform/os-error.hpp"
#include "platform/windows/command-line.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <functional>

namespace quorvan::framework {
namespace {

constexpr std::wstring_view kInstallerName = L"quorvan-desktop-setup.exe";
constexpr int kFolderAttempts = 16;

std::string last_error_text() { return platform::os_error_text(static_cast<int>(::GetLastError())); }

// Eight random bytes as sixteen lowercase hex digits; each swprintf writes two digits and a
// terminator, which the next one overwrites.
std::wstring random_suffix() {
  unsigned char bytes[8] = {};
  ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  wchar_t text[2 * sizeof bytes + 1] = {};
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::swprintf(text + 2 * i, 3, L"%02x", bytes[i]);
  return text;
}

// A new folder below `root`, made by this call (an existing one is never reused).
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& root) {
  // Only a name collision leads to another try, at most 16 in all; any other error ends at once.
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    std::filesystem::path folder = root / (L"quorvan-update-" + random_suffix());
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail("cannot make a folder for the installer: " + last_error_text());
    }
  }
  return fail("cannot make a folder for the installer: " + platform::os_error_text(ERROR_ALREADY_EXISTS));
}

// `what` names the file in the error text.
Status write_file(const std::filesystem::path& file, std::string_view bytes, std::string_view what) {
  const std::string failed = "cannot write " + std::string(what) + ": ";
  // CREATE_NEW fails when the file exists, and share mode 0 keeps others from opening it while it
  // is written.
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(failed + last_error_text());
  Status written;
  std::size_t done = 0;
  while (written && done < bytes.size()) {
    // WriteFile takes a DWORD count, so at most 16 MiB are written per call: a 512 MiB installer
    // takes 32 calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data() + done, chunk, &wrote, nullptr)) {
      written = fail(failed + last_error_text());
    }
    done += wrote;
  }
  // A close failure is reported only when the writes succeeded, so the first error is the one
  // returned.
  if (!::CloseHandle(handle) && written) written = fail(failed + last_error_text());
  return written;
}

Status start_detached(const std::filesystem::path& program, std::wstring command_line,
                      const std::filesystem::path& folder) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Out of this process's job where the job allows it, so that the installer outlives the shell
  // even when whoever started the shell ends its job with it.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                  flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, folder.c_str(), &startup, &info);
  // Access denied is taken as the job forbidding breakaway, and the start is tried again within
  // the job.
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                               folder.c_str(), &startup, &info);
  }
  if (!started) return fail("cannot start the installer: " + last_error_text());
  // Detached: this process never waits for it.
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace

// Only the quoted path and the passive switch; the restart arguments travel in the file.
std::wstring installer_command_line(const std::filesystem::path& installer) {
  return platform::quote_argument(installer.native()) + L" /P";
}

std::wstring restart_arguments_text(const std::vector<std::string>& restart_args) {
  std::vector<std::wstring> wide;
  wide.reserve(restart_args.size());
  for (const std::string& argument : restart_args) wide.push_back(platform::widen(argument));
  return platform::join_command_line(wide);
}

Result<std::filesystem::path> write_and_start_windows_installer(const WindowsInstallerStartOptions& options,
                                                                const std::string& installer) {
  auto folder = make_private_folder(options.temp_root);
  if (!folder) return fail(folder.error());
  const std::filesystem::path file = *folder / kInstallerName;
  const std::filesystem::path arguments = *folder / kRestartArgumentsName;
  const std::wstring text = restart_arguments_text(options.restart_args);
  // The wide text is written as its raw UTF-16 bytes, two per character, with no byte order mark;
  // the arguments file comes first, so the installer never starts without it.
  Status done = write_file(arguments, {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)},
                           "the installer's arguments");
  if (done) done = write_file(file, installer, "the installer");
  if (done) done = start_detached(file, installer_command_line(file), *folder);
  // Files not yet created simply fail to delete; the folder is removed only once it is empty.
  if (!done) {
    ::DeleteFileW(file.c_str());
    ::DeleteFileW(arguments.c_str());
    ::RemoveDirectoryW(folder->c_str());
    return fail(done.error());
  }
  return file;
}

std::shared_ptr<InstallerStarter> make_windows_installer_starter(WindowsInstallerStartOptions options) {
  // The blocking starter calls this with the downloaded bytes; the installer's path is dropped and
  // only success or the error is kept.
  return make_blocking_installer_starter([options = std::move(options)](const std::string& installer) -> Status {
    auto path = write_and_start_windows_installer(options, installer);
    if (!path) return fail(path.error());
    return {};
  });
}

std::vector<std::string> own_windows_arguments() {
  int count = 0;
  // The system's own split of the command line; entry 0, the program name, is skipped, and the
  // array is freed with LocalFree.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(platform::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::filesystem::path windows_temp_root() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  // GetTempPathW returns 0 on failure and a larger length when the buffer is too small; either
  // case falls back to a fixed system folder.
  if (length == 0 || length > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace quorvan::framework
