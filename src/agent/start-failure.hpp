#pragma once
// Why an agent could not be started, the texts its callers get, and the two records a failed
// start leaves in the data root: a `StartFailureRecord` line in trace/pending-shell.jsonl and a
// line in logs/shell.log.
#include "platform/child-process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::agent {

inline constexpr std::string_view kCannotStartAgent = "cannot start the sync agent: ";
inline constexpr std::string_view kNoStdin = "no stdin";
inline constexpr std::string_view kNoStdout = "no stdout";

// The system refused to start the process (`os` tells why), or it started without a pipe.
struct StartError {
  enum class Kind { system, no_stdin, no_stdout };
  Kind kind = Kind::system;
  platform::OsError os;
};

// "cannot start the sync agent: <system text> (os error N)", or the bare pipe text.
std::string start_failure_text(const StartError& error);

// The record's code for a system error number: not_found, permission_denied, invalid,
// out_of_memory or spawn_failed.
std::string_view start_failure_code(int os_code);

// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped; 0 for a clock before 1970.
std::int64_t unix_seconds(std::chrono::system_clock::time_point now);

// {"code":"<code>","t":<seconds>} and a line feed.
std::string start_failure_record_line(std::string_view code, std::int64_t seconds);
// "<seconds> agent start failed: <code>" and a line feed.
std::string shell_log_line(std::string_view code, std::int64_t seconds);

// Appends both lines below `data_root` (nothing when there is none), creating the folders. Every
// failure is ignored; one file that cannot be written does not keep the other from being written.
void record_start_failure(const std::optional<std::filesystem::path>& data_root, std::string_view code,
                          std::int64_t seconds);

// The same for a system error, at the current time.
void record_start_failure(const std::optional<std::filesystem::path>& data_root, const platform::OsError& error);

}  // namespace quorvan::agent
