#pragma once
// Anonymous-pipe semantics over a uniquely named pipe, because only named pipes can be opened for
// overlapped I/O: the shell's end is overlapped (the runtime's completion port serves it), the
// other end is an ordinary synchronous handle, as a child's standard stream must be.
#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {

enum class ShellEnd { reads, writes };

struct PipePair {
  HANDLE shell = INVALID_HANDLE_VALUE;  // overlapped
  HANDLE other = INVALID_HANDLE_VALUE;  // synchronous; inheritable when asked for
};

// Creates one pipe. On failure both ends are INVALID_HANDLE_VALUE and GetLastError() tells why.
PipePair create_pipe_pair(ShellEnd shell_end, bool inheritable_other);

}  // namespace quorvan::platform
