#include "platform/pipe.hpp"

#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {

PipeHandle no_pipe() { return INVALID_HANDLE_VALUE; }
bool is_pipe(PipeHandle handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

void close_pipe(PipeHandle handle) {
  if (is_pipe(handle)) ::CloseHandle(handle);
}

// The shell's ends are overlapped handles: writes go through the completion port and never
// hold a thread, so there is nothing to set here.
void prepare_input_end(PipeHandle) {}

// An overlapped handle cannot be written without an OVERLAPPED record: leave it all to the
// asynchronous write.
ImmediateWrite write_now(PipeHandle, std::string_view) { return {}; }

// There is no broken-pipe signal: a write to an ended child fails with ERROR_NO_DATA.
void ignore_broken_pipe_signal() {}

}  // namespace quorvan::platform
