/*
 * claim_instance names a mutex and a pipe after the program, the session and the user. Creating
 * the mutex first yields an InstanceServer; finding it already there runs hand_over as a pipe
 * client instead. The server's thread makes one pipe instance at a time and waits for a client or
 * the stop event. It reads one line, and only when decode_instance_hand_over accepts that line
 * does it answer "ok\n" and pass the result to deliver_. Destroying the server sets the stop
 * event, joins the thread, then closes the mutex.
 */
#include "platform/windows/instance-claim.hpp"

#include "platform/child-process.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace quorvan::platform {
namespace {

constexpr DWORD kPipeBuffer = 65536;
// read_line gives up once more than 1,048,576 bytes have arrived without a line feed; the check
// follows each 4096-byte append.
constexpr std::size_t kLineLimit = 1 << 20;
// How long a later start keeps trying while the first one is between two connections.
constexpr auto kConnectFor = std::chrono::seconds(5);

std::string last_error_text() { return describe_os_error(os_error(static_cast<int>(::GetLastError()))); }

// Built from the session id and the user name, as in 1-name; if GetUserNameW fails the name part
// is empty, and a failed session lookup leaves 0.
std::wstring session_suffix() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  wchar_t user[257] = {};
  DWORD size = 257;
  if (!::GetUserNameW(user, &size)) user[0] = L'\0';
  return std::to_wstring(session) + L"-" + user;
}

// Reads up to the first line feed; none on a failure or an over-long line.
std::optional<std::string> read_line(HANDLE pipe, HANDLE event) {
  std::string line;
  char buffer[4096];
  for (;;) {
    OVERLAPPED io{};
    io.hEvent = event;
    DWORD read = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &read, &io)) {
      // Pending is the usual case on this overlapped pipe. After a timeout the read is cancelled
      // and waited out with a blocking GetOverlappedResult, because io and buffer live in this
      // frame.
      if (::GetLastError() != ERROR_IO_PENDING) return std::nullopt;
      // The peer is a process of this user that has just connected: a short wait at most.
      if (::WaitForSingleObject(event, 5000) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &io);
        ::GetOverlappedResult(pipe, &io, &read, TRUE);
        return std::nullopt;
      }
      if (!::GetOverlappedResult(pipe, &io, &read, FALSE)) return std::nullopt;
    }
    if (read == 0) return std::nullopt;
    line.append(buffer, read);
    // Whatever follows the first line feed is dropped; hand_over writes just one line.
    if (const auto lf = line.find('\n'); lf != std::string::npos) return line.substr(0, lf);
    if (line.size() > kLineLimit) return std::nullopt;
  }
}

// With an event the write is overlapped and waited for; with none it is a plain synchronous write.
// Success needs every byte to go out in one call, so a short write counts as failure.
bool write_all(HANDLE pipe, std::string_view bytes, HANDLE event) {
  OVERLAPPED io{};
  io.hEvent = event;
  DWORD written = 0;
  if (!::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, event ? &io : nullptr)) {
    if (!event || ::GetLastError() != ERROR_IO_PENDING) return false;
    if (!::GetOverlappedResult(pipe, &io, &written, TRUE)) return false;
  }
  return written == bytes.size();
}

// Retries until kConnectFor has passed; the error reported is the one from the last failed
// attempt.
Result<InstanceClaim> hand_over(const std::wstring& pipe_name, const InstanceHandOver& mine) {
  const auto until = std::chrono::steady_clock::now() + kConnectFor;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    pipe = ::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (std::chrono::steady_clock::now() >= until) {
      return fail("cannot reach the running instance: " + describe_os_error(os_error(static_cast<int>(error))));
    }
    // Busy (serving another start) or not listening yet: wait a little and try again.
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(pipe_name.c_str(), 200);
    } else {
      ::Sleep(50);
    }
  }
  // The user started this process, so it may bring a window to the front and the running one may
  // not: pass that right on, so the running process can bring its window forward.
  ULONG server = 0;
  if (::GetNamedPipeServerProcessId(pipe, &server)) (void)::AllowSetForegroundWindow(server);
  const bool sent = write_all(pipe, encode_instance_hand_over(mine) + "\n", nullptr);
  std::string answer;
  char buffer[16];
  DWORD read = 0;
  while (sent && answer.find('\n') == std::string::npos && ::ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) &&
         read > 0) {
    answer.append(buffer, read);
  }
  ::CloseHandle(pipe);
  // A server that rejects the line disconnects without answering, so the answer stays empty and
  // this fails.
  if (!sent || !answer.starts_with("ok\n")) return fail("the running instance did not take the hand-over");
  return InstanceClaim{InstanceHandedOver{}};
}

}  // namespace

// error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of throwing. The compact
// dump escapes any line feed inside strings, so the result stays one line.
std::string encode_instance_hand_over(const InstanceHandOver& hand_over) {
  nlohmann::json value = {{"args", hand_over.args}, {"cwd", hand_over.cwd}};
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<InstanceHandOver> decode_instance_hand_over(std::string_view line) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object, so it fails
  // here; extra fields are ignored.
  const auto value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_object() || !value.contains("args") || !value["args"].is_array() || !value.contains("cwd") ||
      !value["cwd"].is_string()) {
    return fail("not a hand-over");
  }
  InstanceHandOver out;
  for (const auto& arg : value["args"]) {
    if (!arg.is_string()) return fail("not a hand-over");
    out.args.push_back(arg.get<std::string>());
  }
  out.cwd = value["cwd"].get<std::string>();
  return out;
}

// thread_ is declared last, so every member serve reads is set before the thread starts.
InstanceServer::InstanceServer(void* mutex, std::wstring pipe_name, std::function<void(InstanceHandOver)> deliver)
    : mutex_(mutex),
      stop_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      pipe_name_(std::move(pipe_name)),
      deliver_(std::move(deliver)) {
  thread_ = std::thread([this] { serve(); });
}

// The signal ends serve's wait on a pending connect; the mutex stays held until the thread has
// finished.
InstanceServer::~InstanceServer() {
  ::SetEvent(stop_event_);
  if (thread_.joinable()) thread_.join();
  ::CloseHandle(stop_event_);
  ::CloseHandle(mutex_);
}

void InstanceServer::serve() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Only the first creation demands to be the name's first instance, failing if another process
  // already made a pipe with that name.
  bool first = true;
  // Each pass serves one client through a single instance (maximum 1), so a concurrent start gets
  // ERROR_PIPE_BUSY and waits in hand_over.
  while (::WaitForSingleObject(stop_event_, 0) != WAIT_OBJECT_0) {
    // Only this user's processes on this machine may connect (default security, no remote).
    HANDLE pipe = ::CreateNamedPipeW(
        pipe_name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBuffer, kPipeBuffer, 0,
        nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      // Someone else owns the name: later starts cannot be served, but this process runs on.
      break;
    }
    first = false;
    OVERLAPPED io{};
    ::ResetEvent(event);
    io.hEvent = event;
    bool connected = ::ConnectNamedPipe(pipe, &io) != 0;
    if (!connected) {
      const DWORD error = ::GetLastError();
      // A client that connected between creation and this call is reported this way and is already
      // connected.
      if (error == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        HANDLE waits[] = {event, stop_event_};
        // On stop, the pending connect is cancelled and waited out before io goes away; connected
        // stays false and the loop test then ends.
        const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD ignored = 0;
        if (which == WAIT_OBJECT_0) {
          connected = ::GetOverlappedResult(pipe, &io, &ignored, FALSE) != 0;
        } else {
          ::CancelIoEx(pipe, &io);
          ::GetOverlappedResult(pipe, &io, &ignored, TRUE);
        }
      }
    }
    // The shared event is manual-reset, so it is cleared before each operation; a signal left from
    // the connect would end the next wait at once.
    if (connected) {
      ::ResetEvent(event);
      if (const auto line = read_line(pipe, event)) {
        if (auto hand_over = decode_instance_hand_over(*line)) {
          ::ResetEvent(event);
          write_all(pipe, "ok\n", event);
          ::FlushFileBuffers(pipe);
          // deliver_ runs only after "ok" has been flushed, so the client is released first.
          deliver_(std::move(*hand_over));
        }
      }
      ::DisconnectNamedPipe(pipe);
    }
    ::CloseHandle(pipe);
  }
  ::CloseHandle(event);
}

Result<InstanceClaim> claim_instance(const std::string& name, const InstanceHandOver& mine,
                                     std::function<void(InstanceHandOver)> deliver) {
  const std::wstring suffix = widen(name) + L"-" + session_suffix();
  // "Local\": this session's namespace; the user name keeps users apart where sessions are shared.
  const std::wstring mutex_name = L"Local\\" + suffix;
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + suffix;
  // The mutex is created unowned: the name's existence, not ownership, marks the first process.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex == nullptr) return fail("cannot claim the instance: " + last_error_text());
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    // Closed first, so a process that hands over never keeps the name alive.
    return hand_over(pipe_name, mine);
  }
  return InstanceClaim{std::make_unique<InstanceServer>(mutex, pipe_name, std::move(deliver))};
}

InstanceHandOver current_process_hand_over() {
  InstanceHandOver out;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv != nullptr) {
    for (int i = 0; i < count; ++i) out.args.push_back(narrow(argv[i]));
    ::LocalFree(argv);
  }
  std::wstring cwd(32768, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  // A failure returns 0, and a folder too long for the buffer returns its needed size, at least
  // the buffer's; both leave cwd empty.
  cwd.resize(length < cwd.size() ? length : 0);
  out.cwd = narrow(cwd);
  return out;
}

}  // namespace quorvan::platform
