#include "agent/start-failure.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quorvan::agent {
namespace {

// One write per line, so lines appended by several writers never mix.
void append_line(const std::filesystem::path& folder, std::string_view file, std::string_view line) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path path = folder / file;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::string start_failure_text(const StartError& error) {
  switch (error.kind) {
    case StartError::Kind::no_stdin:
      return std::string(kNoStdin);
    case StartError::Kind::no_stdout:
      return std::string(kNoStdout);
    case StartError::Kind::system:
      break;
  }
  return std::string(kCannotStartAgent) + platform::describe_os_error(error.os);
}

std::string_view start_failure_code(int os_code) {
  switch (os_code) {
    case ENOENT:
      return "not_found";
    case EACCES:
    case EPERM:
      return "permission_denied";
    // Invalid input or data: a bad argument, an argument list or environment too long to pass,
    // a file that is not a program this system can run.
    case EINVAL:
    case E2BIG:
    case ENOEXEC:
      return "invalid";
    case ENOMEM:
      return "out_of_memory";
    default:
      return "spawn_failed";
  }
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return since < 0 ? 0 : since;
}

std::string start_failure_record_line(std::string_view code, std::int64_t seconds) {
  std::string line = "{\"code\":\"";
  line += code;
  line += "\",\"t\":";
  line += std::to_string(seconds);
  line += "}\n";
  return line;
}

std::string shell_log_line(std::string_view code, std::int64_t seconds) {
  std::string line = std::to_string(seconds);
  line += " agent start failed: ";
  line += code;
  line += '\n';
  return line;
}

void record_start_failure(const std::optional<std::filesystem::path>& data_root, std::string_view code,
                          std::int64_t seconds) {
  if (!data_root) return;
  append_line(*data_root / "trace", "pending-shell.jsonl", start_failure_record_line(code, seconds));
  append_line(*data_root / "logs", "shell.log", shell_log_line(code, seconds));
}

void record_start_failure(const std::optional<std::filesystem::path>& data_root,
                          const platform::OsError& error) {
  record_start_failure(data_root, start_failure_code(error.code), unix_seconds(std::chrono::system_clock::now()));
}

}  // namespace quorvan::agent
