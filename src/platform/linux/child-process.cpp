#include "platform/child-process.hpp"

#include "runtime/one-shot.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// The id type of waitid for a pidfd (Linux 5.4); the C library's headers do not name it yet.
constexpr int kPidfdIdType = 3;

namespace {

// Called through syscall(): the C library's own declarations are not usable from C++ here.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int signal_pidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}  // namespace

namespace quorvan::platform {

struct ChildProcess::Impl {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  // Wakes the waiter when the child ends; -1 where the kernel offers none (then a thread waits).
  int pidfd = -1;

  std::mutex mutex;
  bool reaped = false;  // the kill flag is cleared once this is true
  // Only where there is no pidfd: the thread blocked in waitpid, which then is the reaper.
  std::thread waiter;

  ~Impl() {
    if (waiter.joinable()) {
      {
        // The thread reaps only under the mutex, so an unreaped child still owns its number.
        std::lock_guard lock(mutex);
        if (!reaped) ::kill(pid, SIGKILL);
      }
      waiter.join();
    } else if (pid > 0 && !reaped) {
      kill_and_reap();
    }
    for (int fd : {stdin_fd, stdout_fd, pidfd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Asks the child to end (SIGTERM), gives it a short grace to do so, then kills it, and reaps
  // it. Through the pidfd where there is one: it names exactly this process, even if somebody
  // else reaped it and its number went to another process meanwhile.
  void kill_and_reap() {
    if (pidfd >= 0) {
      signal_pidfd(pidfd, SIGTERM);
      pollfd ended{pidfd, POLLIN, 0};
      int r;
      while ((r = ::poll(&ended, 1, static_cast<int>(kTerminateGrace.count()))) < 0 && errno == EINTR) {
      }
      if (r <= 0) signal_pidfd(pidfd, SIGKILL);
      siginfo_t info{};
      while (::waitid(static_cast<idtype_t>(kPidfdIdType), static_cast<id_t>(pidfd), &info, WEXITED) < 0 &&
             errno == EINTR) {
      }
    } else {
      ::kill(pid, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + kTerminateGrace;
      pid_t r;
      while ((r = ::waitpid(pid, nullptr, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (r == 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
    reaped = true;
  }
};

namespace {

int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Keeps a pipe end away from 0, 1 and 2, so that placing it onto a standard descriptor in the
// child is always a real duplication (which is what drops its close-on-exec flag).
int away_from_stdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = away_from_stdio(fds[0]);
    write = away_from_stdio(fds[1]);
    if (read < 0 || write < 0) return errno;
    return 0;
  }
  int take_read() { return std::exchange(read, -1); }
  int take_write() { return std::exchange(write, -1); }
};

// Finds a bare program name in PATH the way the system's shell does: the first folder holding an
// executable file of that name. The search runs before the fork, where allocating is allowed.
Expected<std::string, int> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path && *path ? path : "/bin:/usr/bin";
  int error = ENOENT;
  while (true) {
    const auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return fail_with(error);
}

// Writes the errno of the step that failed to the report pipe and ends the child.
[[noreturn]] void report_and_exit(int report) {
  int code = errno;
  while (::write(report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// What the child does between the fork and the exec: only async-signal-safe calls, since the
// shell has other threads whose locks the copy may hold. A failure goes back to the parent as the
// errno on the report pipe, which the exec closes on success.
[[noreturn]] void become_child(const char* program, char* const* argv, int child_stdin, int child_stdout, int report,
                               pid_t parent) {
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) report_and_exit(report);
  // The shell ignores SIGPIPE so that writing to an ended agent fails instead of ending the shell;
  // the child must not inherit that.
  if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) report_and_exit(report);
  // The agent ends with the shell, even when the shell is killed or crashes and cannot end it.
  // The signal comes when the thread that forked ends: the runtime's thread or the main one, which
  // both live as long as the program.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report);
  if (::getppid() != parent) ::_exit(127);  // the shell ended before the line above
  if (::dup2(child_stdin, 0) < 0 || ::dup2(child_stdout, 1) < 0) report_and_exit(report);
  int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) report_and_exit(report);
  if (null != 2 && (::dup2(null, 2) < 0 || ::close(null) < 0)) report_and_exit(report);
  // Whatever some library opened without close-on-exec stays out of the child as well; the
  // report pipe closes by itself at the exec.
  if (report > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u) != 0) {
    report_and_exit(report);
  }
  if (::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u) != 0) report_and_exit(report);
  ::execve(program, argv, environ);
  report_and_exit(report);
}

}  // namespace

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return impl_ ? impl_->pid : -1; }

PipeHandle ChildProcess::take_stdin() { return impl_ ? std::exchange(impl_->stdin_fd, -1) : -1; }

PipeHandle ChildProcess::take_stdout() { return impl_ ? std::exchange(impl_->stdout_fd, -1) : -1; }

bool ChildProcess::reaped() const {
  if (!impl_) return false;
  std::lock_guard lock(impl_->mutex);
  return impl_->reaped;
}

runtime::Task<Result<int>> ChildProcess::wait(runtime::Executor executor) {
  if (!impl_) co_return fail("no process");
  Impl& impl = *impl_;

  if (impl.pidfd >= 0) {
    // The pidfd turns readable when the child has ended; the descriptor given to Asio is a copy,
    // so an unfinished wait that is destroyed closes only its own.
    int copy = ::fcntl(impl.pidfd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) co_return fail(describe_os_error(os_error(errno)));
    asio::posix::stream_descriptor pidfd(executor, copy);
    for (;;) {
      asio::error_code error;
      co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, error));
      if (error && error != asio::error::interrupted) co_return fail(error.message());
      siginfo_t info{};
      int r = ::waitid(static_cast<idtype_t>(kPidfdIdType), static_cast<id_t>(impl.pidfd), &info, WEXITED | WNOHANG);
      if (r == 0 && info.si_pid != 0) {
        std::lock_guard lock(impl.mutex);
        impl.reaped = true;
        co_return exit_code_of(info);
      }
      if (r < 0 && errno != EINTR) co_return fail(describe_os_error(os_error(errno)));
    }
  }

  // No pidfd: a thread of this handle waits for the end and is joined here, or by the handle's
  // release, which ends the child first.
  auto [sender, receiver] = runtime::make_one_shot<Result<int>>();
  impl.waiter = std::thread([&impl, sender = std::move(sender)]() mutable {
    // Waits without reaping, so that the reaping happens under the mutex.
    siginfo_t info{};
    int r;
    while ((r = ::waitid(P_PID, static_cast<id_t>(impl.pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
    }
    Result<int> outcome = fail(describe_os_error(os_error(errno)));
    {
      std::lock_guard lock(impl.mutex);
      int status = 0;
      if (r == 0 && ::waitpid(impl.pid, &status, 0) == impl.pid) outcome = exit_code_of(status);
      // Reaped either way: after a failure nobody can wait for it any more.
      impl.reaped = true;
    }
    sender.send(std::move(outcome));
  });
  std::optional<Result<int>> outcome = co_await receiver.receive();
  impl.waiter.join();
  if (!outcome) co_return fail("the wait for the process was abandoned");
  co_return std::move(*outcome);
}

Expected<ChildProcess, OsError> spawn_piped(const ChildSpec& spec) {
  Pipe input, output;
  if (int e = input.open()) return fail_with(os_error(e));
  if (int e = output.open()) return fail_with(os_error(e));

  std::string program = spec.program.string();
  if (!spec.program.has_parent_path()) {
    auto found = find_in_path(program);
    if (!found) return fail_with(os_error(found.error()));
    program = std::move(*found);
  }
  std::string name = spec.program.string();
  std::vector<char*> argv;
  argv.push_back(name.data());
  std::vector<std::string> args = spec.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe report;
  if (int e = report.open()) return fail_with(os_error(e));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail_with(os_error(errno));
  if (pid == 0) become_child(program.c_str(), argv.data(), input.read, output.write, report.write, parent);

  // The report pipe's write end is the child's alone now: it closes at the exec, or carries the
  // errno of the step that failed.
  ::close(report.take_write());
  int code = 0;
  ssize_t n;
  while ((n = ::read(report.read, &code, sizeof code)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail_with(os_error(n == sizeof code ? code : EIO));
  }

  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->pid = pid;
  impl->stdin_fd = input.take_write();
  impl->stdout_fd = output.take_read();
  impl->pidfd = open_pidfd(pid);  // close-on-exec by definition
  return ChildProcess(std::move(impl));
}

std::optional<std::filesystem::path> own_executable_dir() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty() || !self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

}  // namespace quorvan::platform
