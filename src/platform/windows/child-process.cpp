/*
 * Starts a child program on Windows with its input and output on pipes and its error output on
 * NUL, and turns system error numbers into text. spawn_piped limits inheritance to those three
 * handles, starts the child suspended, puts it in a kill-on-close job and only then resumes it;
 * the Impl it returns owns the process, the job and the shell's pipe ends. An Impl destroyed
 * before wait has read the exit code terminates the child.
 */
#include "platform/child-process.hpp"

#include "platform/windows/command-line.hpp"
#include "platform/windows/pipe-pair.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>

#include <mutex>
#include <utility>

namespace quorvan::platform {

// The kill flag is the job: the child runs in a job of its own that ends it when the job's last
// handle is closed, so it also ends when the shell itself dies without cleaning up.
struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD pid = 0;
  // The shell's ends of the child's input and output until take_stdin or take_stdout hands them
  // over; an end still here when the Impl goes is closed.
  HANDLE stdin_pipe = INVALID_HANDLE_VALUE;
  HANDLE stdout_pipe = INVALID_HANDLE_VALUE;

  // Guards reaped, which wait sets and reaped() and the destructor read.
  std::mutex mutex;
  bool reaped = false;  // a wait for the end succeeded: the kill flag is cleared

  ~Impl() {
    bool ended;
    {
      std::lock_guard lock(mutex);
      ended = reaped;
    }
    if (!ended && process != nullptr) {
      // Released while the flag is set: the child ends with exit code 1, then whatever it
      // started itself goes with the job.
      ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, 5000);
    }
    if (job != nullptr) ::CloseHandle(job);
    if (process != nullptr) ::CloseHandle(process);
    close_pipe(stdin_pipe);
    close_pipe(stdout_pipe);
  }
};

namespace {

// Lets the system allocate the text, frees it with LocalFree and strips trailing line breaks and
// spaces; a number without text gives "Unknown error N".
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "Unknown error " + std::to_string(code);
  return narrow(text);
}

OsError last_error() { return os_error(static_cast<int>(::GetLastError())); }

// Owns one handle so that each early return in spawn_piped closes what was made so far; release
// hands the handle out and leaves INVALID_HANDLE_VALUE behind.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close_pipe(h_); }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// The job that ends the child when the shell lets go of it.
HANDLE make_kill_on_close_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    // The error is saved across CloseHandle and restored, so the caller's last_error() reports why
    // the limit could not be set.
    const DWORD error = ::GetLastError();
    ::CloseHandle(job);
    ::SetLastError(error);
    return nullptr;
  }
  return job;
}

// Only the three standard handles reach the child, whatever else this process holds as
// inheritable (another spawn running at the same moment, say).
class InheritList {
 public:
  // The first call only learns the size a one-entry list needs. list_ is cleared when
  // initialisation fails, so the destructor deletes only an initialised list.
  bool prepare(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return false;
    }
    return ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr) != 0;
  }
  ~InheritList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::string storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Pairs a Windows error number with the system's text; described, code 5 becomes that text
// followed by " (os error 5)".
OsError os_error(int code) { return OsError{code, system_message(static_cast<DWORD>(code))}; }

std::string describe_os_error(const OsError& error) {
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

OsErrorKind os_error_kind(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OsErrorKind::not_found;
    case ERROR_ACCESS_DENIED: return OsErrorKind::permission_denied;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_DATA:
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_INVALID_NAME: return OsErrorKind::invalid;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return OsErrorKind::out_of_memory;
    default: return OsErrorKind::other;
  }
}

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

// -1 for a ChildProcess with no Impl, default-constructed or moved from.
int ChildProcess::pid() const { return impl_ ? static_cast<int>(impl_->pid) : -1; }

// Leaves no_pipe() in the Impl, so the handed-over end is not closed again when the Impl goes.
PipeHandle ChildProcess::take_stdin() { return impl_ ? std::exchange(impl_->stdin_pipe, no_pipe()) : no_pipe(); }

PipeHandle ChildProcess::take_stdout() { return impl_ ? std::exchange(impl_->stdout_pipe, no_pipe()) : no_pipe(); }

bool ChildProcess::reaped() const {
  if (!impl_) return false;
  std::lock_guard lock(impl_->mutex);
  return impl_->reaped;
}

runtime::Task<Result<int>> ChildProcess::wait(runtime::Executor executor) {
  if (!impl_) co_return fail("no process");
  Impl& impl = *impl_;
  // The waiter gets its own handle: an unfinished wait that is destroyed closes only that.
  HANDLE copy = nullptr;
  // A SYNCHRONIZE-only copy is enough to wait on; the object_handle owns and closes it, while
  // impl.process stays open for the exit code and the destructor.
  if (!::DuplicateHandle(::GetCurrentProcess(), impl.process, ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0)) {
    co_return fail(describe_os_error(last_error()));
  }
  asio::windows::object_handle waiter(executor, copy);
  asio::error_code error;
  co_await waiter.async_wait(asio::redirect_error(asio::use_awaitable, error));
  // A failed or cancelled wait leaves reaped false.
  if (error) co_return fail(error.message());
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl.process, &code)) co_return fail(describe_os_error(last_error()));
  std::lock_guard lock(impl.mutex);
  impl.reaped = true;
  // An exit code above INT_MAX comes back as a negative int.
  co_return static_cast<int>(code);
}

Expected<ChildProcess, OsError> spawn_piped(const ChildSpec& spec) {
  PipePair input = create_pipe_pair(ShellEnd::writes, true);
  if (input.shell == INVALID_HANDLE_VALUE) return fail_with(last_error());
  // Each end is wrapped in a Handle at once, so any later failure closes the pipes already made.
  Handle input_shell(input.shell), input_child(input.other);
  PipePair output = create_pipe_pair(ShellEnd::reads, true);
  if (output.shell == INVALID_HANDLE_VALUE) return fail_with(last_error());
  Handle output_shell(output.shell), output_child(output.other);

  // Handles named in an inherit list must be inheritable, so NUL is opened with inheritable
  // attributes; the child's error output is discarded there.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_device(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) return fail_with(last_error());

  HANDLE inherited[] = {input_child.get(), output_child.get(), null_device.get()};
  InheritList inherit;
  if (!inherit.prepare(inherited, 3)) return fail_with(last_error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input_child.get();
  startup.StartupInfo.hStdOutput = output_child.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = inherit.get();

  // The program path comes first as the child's own first argument, then each argument widened;
  // join_command_line joins them into the single string CreateProcessW takes.
  std::vector<std::wstring> arguments{spec.program.wstring()};
  for (const auto& argument : spec.args) arguments.push_back(widen(argument));
  std::wstring command_line = join_command_line(arguments);

  HANDLE job = make_kill_on_close_job();
  if (job == nullptr) return fail_with(last_error());

  // No application name: a bare program name is searched for as the system does and gets ".exe"
  // added. Started suspended, so it is in its job before it runs a single instruction.
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    const OsError error = last_error();
    ::CloseHandle(job);
    return fail_with(error);
  }
  // From here the Impl owns the process and job handles and closes them on every path.
  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->process = info.hProcess;
  impl->pid = info.dwProcessId;
  impl->job = job;
  if (!::AssignProcessToJobObject(job, info.hProcess)) {
    const OsError error = last_error();
    ::CloseHandle(info.hThread);
    return fail_with(error);  // the Impl ends the suspended child
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  // The shell's ends move into the Impl; the child's ends close with their guards on return,
  // leaving the child's copies as the only ones.
  impl->stdin_pipe = input_shell.release();
  impl->stdout_pipe = output_shell.release();
  return ChildProcess(std::move(impl));
}

// Doubles the buffer while the path fills it completely: 260, 520, and so on up to 33280
// characters; a path still truncated at 33280 gives none, as does a path without a folder.
std::optional<std::filesystem::path> own_executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path self(buffer);
  if (!self.has_parent_path()) return std::nullopt;
  return self.parent_path();
}

}  // namespace quorvan::platform
