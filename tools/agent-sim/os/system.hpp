#pragma once
// What the stand-in agent needs of the operating system beyond standard C++: its standard
// streams, files written whole, and a few process settings. posix.cpp and windows.cpp hold the
// two implementations; the build takes the one for its system.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quorvan::agent_sim::os {

// Standard input and output carry bytes unchanged, and a closed output is a write error, not the
// end of the process.
void prepare_standard_streams();

// A crash on purpose leaves no core file behind.
void disable_core_dumps();

// Asks for a standard output pipe large enough to hold a big backlog (where the system lets the
// reader's side of it be grown by the writer).
void enlarge_output_pipe();

int process_id();

// The calendar time in UTC of `t` seconds since 1970.
std::tm utc_time(std::time_t t);

// The system's text for an error number of the functions below.
std::string error_text(int error);

// Writes `bytes` to `path`, created or emptied first, with the access rights `mode` where the
// system has them, and flushes them to the disk when `sync` is set. 0, or the error number.
int write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode, bool sync);

// Reads `path` whole when it is a regular file of at most `limit` bytes.
struct FileRead {
  std::string bytes;
  int error = 0;          // the open failed
  bool not_file = false;  // a folder, a device or the like
  bool too_big = false;
};
FileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// True when the file can be opened for reading; a final link is not followed.
bool can_read(const std::filesystem::path& path);

// Writes `bytes` to the standard output; the count written (at least 1), or 0 when it failed.
std::size_t write_output(const char* bytes, std::size_t size);

// A file that lines are appended to.
class AppendFile {
 public:
  explicit AppendFile(const std::filesystem::path& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool is_open() const;
  int open_error() const { return open_error_; }
  void append(std::string_view bytes);

 private:
  std::intptr_t handle_ = -1;
  int open_error_ = 0;
};

// The standard input, read in pieces by one thread while another may end the reading at any time.
class Input {
 public:
  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // Bytes read into `buffer` (at least 1); 0 at the end of the input; -1 on an error or once
  // `interrupt` has been called.
  std::ptrdiff_t read(char* buffer, std::size_t size);
  // Makes `read` return -1 now and from then on; callable from any thread.
  void interrupt();

  struct State;  // what the reading and the waiting side share

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvan::agent_sim::os
