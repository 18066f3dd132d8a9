// The Windows stand-in for the tests' agent script: it notes its start in "starts" beside
// itself, takes the variables of "mode.env" beside itself (NAME=value lines, the value optionally
// in single quotes), and runs the program that "agent-path" names with its own arguments and
// standard handles, ending with that program's exit code. A test puts a link to it in its own
// folder, so each folder has its own switches.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring own_folder() {
  wchar_t buffer[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer, 32768);
  std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

std::string read_text(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// What follows the program's own name on the command line, as it came.
std::wstring own_arguments() {
  const wchar_t* line = ::GetCommandLineW();
  bool quoted = false;
  for (; *line != L'\0'; ++line) {
    if (*line == L'"') quoted = !quoted;
    if (!quoted && (*line == L' ' || *line == L'\t')) break;
  }
  return line;
}

}  // namespace

int main() {
  const std::wstring folder = own_folder();
  HANDLE starts = ::CreateFileW((folder + L"\\starts").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (starts != INVALID_HANDLE_VALUE) {
    DWORD n = 0;
    ::WriteFile(starts, "start\n", 6, &n, nullptr);
    ::CloseHandle(starts);
  }
  std::istringstream mode(read_text(folder + L"\\mode.env"));
  for (std::string line; std::getline(mode, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    ::SetEnvironmentVariableW(widen(line.substr(0, equals)).c_str(), widen(value).c_str());
  }
  std::string program = read_text(folder + L"\\agent-path");
  while (!program.empty() && (program.back() == '\n' || program.back() == '\r')) program.pop_back();
  std::wstring command = L"\"" + widen(program) + L"\"" + own_arguments();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // The agent joins this process's job, so it ends with it.
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
    return 127;
  }
  ::CloseHandle(info.hThread);
  // Only the agent holds the pipes from now on: their ends are its ends alone.
  ::CloseHandle(startup.hStdInput);
  ::CloseHandle(startup.hStdOutput);
  ::WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  return static_cast<int>(code);
}
