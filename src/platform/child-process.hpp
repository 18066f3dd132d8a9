#pragma once
// A child process started with piped standard input and output, and the handle that owns it.
//
// The handle carries a kill flag: released before a wait for the child's end has succeeded, it
// terminates the child and reaps it, so no child outlives its owner unnoticed and none is left
// as a zombie.
#include "platform/os-error.hpp"
#include "platform/pipe.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::platform {

// How long a child that is asked to end may take before it is killed.
inline constexpr std::chrono::milliseconds kTerminateGrace{500};

struct ChildSpec {
  // A path with a folder part is run as it is; a bare file name is looked up in PATH, as the
  // system's shell would.
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
};

class ChildProcess {
 public:
  struct Impl;

  ChildProcess();
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  bool valid() const { return impl_ != nullptr; }
  int pid() const;

  // The shell's ends of the pipes; each can be taken once (no_pipe() afterwards, or when there is
  // none). The caller owns the end taken.
  PipeHandle take_stdin();
  PipeHandle take_stdout();

  // Waits for the child's end without polling and reaps it: its exit code, or 128 + the signal
  // that ended it. Success clears the kill flag. Must be awaited at most once.
  [[nodiscard]] runtime::Task<Result<int>> wait(runtime::Executor executor);

  bool reaped() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts `spec.program` with its arguments: standard input and output on new pipes, error output
// to the null device, no other descriptor inherited, the environment and working folder
// unchanged, signal dispositions and mask at their defaults.
Expected<ChildProcess, OsError> spawn_piped(const ChildSpec& spec);

// The folder of the running program's own executable; none when it cannot be determined.
std::optional<std::filesystem::path> own_executable_dir();

}  // namespace quorvan::platform
