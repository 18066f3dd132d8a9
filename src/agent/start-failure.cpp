/*
 * Turns a failed agent start into text and records: start_failure_text picks a fixed pipe text or
 * the prefix plus the OS description, start_failure_code maps the OS error kind to a record code,
 * and record_start_failure appends a JSON line under trace and a log line under logs of the data
 * root. The overload for an OS error chains the code mapping with the current Unix seconds.
 */
#include "agent/start-failure.hpp"

#include "platform/append-file.hpp"

#include <system_error>

namespace quorvan::agent {
namespace {

void append_line(const std::filesystem::path& folder, std::string_view file, std::string_view line) {
  // The records are a trace for later; a start failure is reported to the page whether or not
  // they can be written, so a folder or file that cannot be made loses only the record.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  (void)platform::append_to_file(folder / file, line);
}

}  // namespace

std::string start_failure_text(const StartError& error) {
  switch (error.kind) {
    case StartError::Kind::no_stdin: return std::string(kNoStdin);
    case StartError::Kind::no_stdout: return std::string(kNoStdout);
    // The system kind breaks out to the return below, which adds the OS description to the prefix.
    case StartError::Kind::system: break;
  }
  return std::string(kCannotStartAgent) + platform::describe_os_error(error.os);
}

std::string_view start_failure_code(int os_code) {
  switch (platform::os_error_kind(os_code)) {
    case platform::OsErrorKind::not_found: return "not_found";
    case platform::OsErrorKind::permission_denied: return "permission_denied";
    case platform::OsErrorKind::invalid: return "invalid";
    case platform::OsErrorKind::out_of_memory: return "out_of_memory";
    case platform::OsErrorKind::other: break;
  }
  // other, and any kind not listed above, falls through to spawn_failed.
  return "spawn_failed";
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock before the epoch gives a negative count, clamped to 0; for example, -5 becomes 0.
  return since < 0 ? 0 : since;
}

std::string start_failure_record_line(std::string_view code, std::int64_t seconds) {
  // The code goes in unescaped, so it must be one of the plain codes above.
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

void record_start_failure(const std::optional<std::filesystem::path>& data_root, const platform::OsError& error) {
  record_start_failure(data_root, start_failure_code(error.code), unix_seconds(std::chrono::system_clock::now()));
}

}  // namespace quorvan::agent
