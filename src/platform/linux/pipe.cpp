/*
 * Thin wrappers over pipe descriptors, where -1 means no pipe. The input end is made non-blocking,
 * so write_now writes only what fits and reports the count. SIGPIPE is ignored process-wide, once,
 * so a write to a pipe whose reader has gone fails instead of ending the process.
 */
#include "platform/pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace quorvan::platform {

PipeHandle no_pipe() { return -1; }
bool is_pipe(PipeHandle handle) { return handle >= 0; }

void close_pipe(PipeHandle handle) {
  if (handle >= 0) ::close(handle);
}

void prepare_input_end(PipeHandle handle) {
  // Our end only (the child has its own open file description).
  const int flags = ::fcntl(handle, F_GETFL);
  // If F_GETFL fails, the descriptor is left as it was.
  if (flags >= 0) ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}

ImmediateWrite write_now(PipeHandle handle, std::string_view bytes) {
  ImmediateWrite outcome;
  while (outcome.written < bytes.size()) {
    const ssize_t n = ::write(handle, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (n > 0) {
      outcome.written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full pipe stops the loop with a partial count and failed still false, leaving the rest
      // of the bytes to the caller.
      break;
    } else {
      outcome.failed = true;  // EPIPE once the process has ended
      break;
    }
  }
  return outcome;
}

void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace quorvan::platform
