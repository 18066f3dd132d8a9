#include "platform/windows/pipe-pair.hpp"

#include <atomic>
#include <string>

namespace quorvan::platform {

PipePair create_pipe_pair(ShellEnd shell_end, bool inheritable_other) {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\quorvan-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  const DWORD direction = shell_end == ShellEnd::reads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND;
  PipePair pair;
  // One instance only, and this process must be its creator: nobody can slip in a server of
  // their own under the same name.
  pair.shell = ::CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  65536, 65536, 0, nullptr);
  if (pair.shell == INVALID_HANDLE_VALUE) return pair;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable_other ? TRUE : FALSE};
  const DWORD access = shell_end == ShellEnd::reads ? GENERIC_WRITE : GENERIC_READ;
  // Reading the pipe's state is needed by whoever polls it (PeekNamedPipe).
  pair.other = ::CreateFileW(name.c_str(), access | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, &attributes,
                             OPEN_EXISTING, 0, nullptr);
  if (pair.other == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(pair.shell);
    pair.shell = INVALID_HANDLE_VALUE;
    ::SetLastError(error);
  }
  return pair;
}

}  // namespace quorvan::platform
