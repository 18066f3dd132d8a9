// The stand-in agent as a child process on Windows: anonymous pipes for its standard input and
// output, its error output to NUL, the test's environment with the given changes.
#include "agent-process.hpp"

#include <windows.h>

#include <random>
#include <thread>

namespace quorvan::agent_sim::test {
namespace {

// The class keeps handles in std::intptr_t fields; these casts convert in both directions without
// changing the value.
HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t value_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Two calls: the first, with no buffer, returns the length in wide characters, and the second
// fills a string of exactly that length. Empty input returns early, since a zero-length conversion
// reports failure.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The test's own environment block with `changes` in place of (or beside) its variables.
std::wstring environment_block(const std::map<std::string, std::string>& changes) {
  // The block is NUL-terminated NAME=value entries, ended by one more NUL. Inherited entries named
  // in changes are skipped and every change is appended at the end, so {LOCALAPPDATA: D} replaces
  // the inherited LOCALAPPDATA with LOCALAPPDATA=D.
  std::map<std::wstring, std::wstring> wide_changes;
  for (const auto& [name, value] : changes) wide_changes[widen(name)] = widen(value);
  std::wstring block;
  wchar_t* current = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    // Entries such as "=C:=C:\..." start with '=': their name is everything up to the second one.
    const auto equals = text.find(L'=', 1);
    // Searching from index 1 gives "PATH" for "PATH=x" and "=C:" for "=C:=C:\x"; with no '=' at
    // all, the whole entry is the name.
    const std::wstring name = text.substr(0, equals);
    if (wide_changes.contains(name)) continue;
    block += text;
    block.push_back(L'\0');
  }
  // Every kept entry has been copied into block, so the system's copy can be released before the
  // changes are appended.
  if (current != nullptr) ::FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : wide_changes) {
    block += name + L"=" + value;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

// Up to 100 random names are tried. create_directory fails on an existing name, so a collision
// just tries again; after 100 misses the empty path is returned.
std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
  return {};
}

std::pair<std::string, std::string> data_home_variable(const std::filesystem::path& folder) {
  return {"LOCALAPPDATA", folder.string()};
}

bool exited_with(std::optional<int> status, int code) { return status && *status == code; }

// The C runtime's abort() ends the process with exit code 3.
bool aborted(std::optional<int> status) { return status && *status == 3; }

// If either pipe fails, pid_, in_ and out_ stay -1 and started() is false. The child's pipe ends
// are closed after the spawn, so once the agent exits no writer remains; PeekNamedPipe then fails,
// which line() takes as the end of output.
AgentProcess::AgentProcess(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = nullptr, to_child = nullptr, from_child = nullptr, child_out = nullptr;
  if (!::CreatePipe(&child_in, &to_child, &inherit, 1 << 16)) return;
  if (!::CreatePipe(&from_child, &child_out, &inherit, 1 << 16)) {
    ::CloseHandle(child_in);
    ::CloseHandle(to_child);
    return;
  }
  // The test's own ends stay here.
  ::SetHandleInformation(to_child, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
  // Marking the test's ends non-inheritable keeps the child from holding the write end of its own
  // input, which would stop close_input() from ever giving it end of input.
  HANDLE null =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  std::wstring command =
      L"\"" +
      std::filesystem::path(std::string(QUORVAN_TEST_BIN_DIR) + "/quorvan-agent.exe").make_preferred().wstring() +
      L"\"";
  for (const auto& a : args) command += L" " + widen(a);  // the tests' arguments have no spaces
  std::wstring environment = environment_block(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = null;
  PROCESS_INFORMATION info{};
  // Only the process handle is kept, as pid_. If the spawn fails, pid_ stays -1 but in_ and out_
  // are still set.
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), nullptr, &startup, &info)) {
    ::CloseHandle(info.hThread);
    pid_ = value_of(info.hProcess);
  }
  ::CloseHandle(child_in);
  ::CloseHandle(child_out);
  if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
  in_ = value_of(to_child);
  out_ = value_of(from_child);
}

// Closing input first lets the agent exit by itself during the 3 s wait. One still running is
// ended with exit code 1 and waited for before its handle is closed.
AgentProcess::~AgentProcess() {
  close_input();
  if (pid_ != -1) {
    if (!status_ && !wait(std::chrono::seconds(3))) {
      ::TerminateProcess(handle_of(pid_), 1);
      ::WaitForSingleObject(handle_of(pid_), INFINITE);
    }
    ::CloseHandle(handle_of(pid_));
  }
  if (out_ != -1) ::CloseHandle(handle_of(out_));
}

// Partial writes continue from where they stopped. A failed or zero-byte write, or input already
// closed, drops the rest without reporting it.
void AgentProcess::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (in_ != -1 && done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(handle_of(in_), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

void AgentProcess::close_input() {
  if (in_ != -1) ::CloseHandle(handle_of(in_));
  in_ = -1;
}

// buffer_ carries bytes across calls, so one read holding several lines serves several calls. A
// timeout leaves a partial line there for the next call.
std::optional<std::string> AgentProcess::line(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string text = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return text;
    }
    if (eof_) {
      if (buffer_.empty()) return std::nullopt;
      unterminated_ = true;
      return std::exchange(buffer_, {});
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    // An anonymous pipe cannot be waited on: look, and read only what is there.
    DWORD available = 0;
    if (!::PeekNamedPipe(handle_of(out_), nullptr, 0, nullptr, &available, nullptr)) {
      eof_ = true;  // the agent's end is closed
      continue;
    }
    if (available == 0) {
      // Checking every 2 ms means the timeout is met only to about that granularity.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    char chunk[65536];
    DWORD got = 0;
    if (!::ReadFile(handle_of(out_), chunk, sizeof chunk, &got, nullptr) || got == 0) eof_ = true;
    else buffer_.append(chunk, got);
  }
}

// A seen exit code is cached in status_. A timeout or any other wait result gives nullopt.
std::optional<int> AgentProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ == -1) return std::nullopt;
  if (::WaitForSingleObject(handle_of(pid_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(handle_of(pid_), &code);
  status_ = static_cast<int>(code);
  return status_;
}

}  // namespace quorvan::agent_sim::test
