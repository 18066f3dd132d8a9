#pragma once
// One end of a pipe to a child process, in the operating system's own terms: a descriptor on Linux,
// a HANDLE on Windows. The agent connection holds its pipes through these.
#include <asio/readable_pipe.hpp>

#include <cstddef>
#include <string_view>

namespace quorvan::platform {

using PipeHandle = asio::readable_pipe::native_handle_type;

// The value that stands for "no pipe end".
PipeHandle no_pipe();
bool is_pipe(PipeHandle handle);
// Closes an end that nobody took over; no_pipe() is left alone.
void close_pipe(PipeHandle handle);

// Makes writes on the shell's own end of a child's input return at once when the pipe is full.
void prepare_input_end(PipeHandle handle);

// A write that never waits: how much the pipe took now, or `failed` when the reader has gone.
// Where the system cannot write without waiting on this kind of handle, nothing is written and
// the caller goes on asynchronously.
struct ImmediateWrite {
  std::size_t written = 0;
  bool failed = false;
};
ImmediateWrite write_now(PipeHandle handle, std::string_view bytes);

// A write to a child that has ended must fail, not end the shell (SIGPIPE on Linux). Idempotent.
void ignore_broken_pipe_signal();

}  // namespace quorvan::platform
