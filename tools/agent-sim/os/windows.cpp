#include "os/system.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quorvan::agent_sim::os {

void prepare_standard_streams() {
  // The C runtime's text mode would turn each line feed into CR LF and stop at a Ctrl-Z byte.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  // There is no broken-pipe signal: a write to a closed pipe fails with ERROR_NO_DATA.
}

void disable_core_dumps() {
  // No crash dialog and no report: an abort on purpose just ends the process.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

// The pipe's size is fixed by whoever made it (the shell); the writer cannot grow it.
void enlarge_output_pipe() {}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }

std::tm utc_time(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

std::string error_text(int error) {
  char* buffer = nullptr;
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "error " + std::to_string(error) : text;
}

namespace {

int last_error() { return static_cast<int>(::GetLastError()); }

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data(), piece, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace

int write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned /*mode*/, bool sync) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  int error = 0;
  if (!write_all(file, bytes) || (sync && !::FlushFileBuffers(file))) error = last_error();
  ::CloseHandle(file);
  return error;
}

FileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  FileRead r;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    r.error = last_error();
    if (r.error == ERROR_ACCESS_DENIED && std::filesystem::is_directory(path)) {
      r.error = 0;
      r.not_file = true;
    }
    return r;
  }
  LARGE_INTEGER size{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
    ::CloseHandle(file);
    r.not_file = true;
    return r;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    ::CloseHandle(file);
    r.too_big = true;
    return r;
  }
  r.bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < r.bytes.size()) {
    DWORD n = 0;
    const std::size_t rest = r.bytes.size() - done;
    const DWORD piece = rest > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest);
    if (!::ReadFile(file, r.bytes.data() + done, piece, &n, nullptr) || n == 0) break;
    done += n;
  }
  r.bytes.resize(done);
  ::CloseHandle(file);
  return r;
}

bool can_read(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

std::size_t write_output(const char* bytes, std::size_t size) {
  const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, piece, &n, nullptr)) return 0;
  return n;
}

AppendFile::AppendFile(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) open_error_ = last_error();
  else handle_ = reinterpret_cast<std::intptr_t>(file);
}

AppendFile::~AppendFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool AppendFile::is_open() const { return handle_ != -1; }

void AppendFile::append(std::string_view bytes) {
  if (handle_ != -1) (void)write_all(reinterpret_cast<HANDLE>(handle_), bytes);
}

// A pipe cannot be waited on together with a wake signal, so one thread of its own blocks in
// ReadFile and hands each piece over. That thread ends at the end of the input; when the reading
// is interrupted first, it stays blocked until the input ends or the process does, and holds only
// this shared state, never the Input.
struct Input::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::string piece;    // read, not yet taken
  bool ended = false;   // end of input or error: nothing more will come
  bool failed = false;  // the end was an error
  bool interrupted = false;
  bool started = false;
};

namespace {

void read_input(std::shared_ptr<Input::State> state) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string chunk(65536, '\0');
  for (;;) {
    {
      // One piece at a time: the next read waits until the last one has been taken.
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->piece.empty() || state->interrupted; });
      if (state->interrupted) return;
    }
    DWORD n = 0;
    const bool ok = ::ReadFile(input, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) != 0;
    const DWORD error = ok ? 0 : ::GetLastError();
    std::lock_guard lock(state->mutex);
    if (ok && n > 0) {
      state->piece.assign(chunk.data(), n);
    } else if (ok || error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      state->ended = true;  // the writer closed its end
    } else {
      state->ended = true;
      state->failed = true;
    }
    state->changed.notify_all();
    if (state->ended) return;
  }
}

}  // namespace

Input::Input() : state_(std::make_shared<State>()) {}

Input::~Input() { interrupt(); }

void Input::interrupt() {
  std::lock_guard lock(state_->mutex);
  state_->interrupted = true;
  state_->changed.notify_all();
}

std::ptrdiff_t Input::read(char* buffer, std::size_t size) {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) {
    state_->started = true;
    std::thread(read_input, state_).detach();
  }
  state_->changed.wait(lock, [&] { return !state_->piece.empty() || state_->ended || state_->interrupted; });
  if (state_->interrupted) return -1;
  if (!state_->piece.empty()) {
    const std::size_t n = std::min(size, state_->piece.size());
    state_->piece.copy(buffer, n);
    state_->piece.erase(0, n);
    state_->changed.notify_all();
    return static_cast<std::ptrdiff_t>(n);
  }
  return state_->failed ? -1 : 0;
}

}  // namespace quorvan::agent_sim::os
