#pragma once
// Errors the operating system reports, and the one form in which the program writes them:
// the system's text followed by " (os error N)".
#include <string>

namespace quorvan::platform {

// An error the operating system reported, with its number (errno on Linux, the GetLastError
// value on Windows) and its text.
struct OsError {
  int code = 0;
  std::string message;  // the system's text for `code`
};

// What kind of failure a system error number stands for, as far as the shell tells them apart.
enum class OsErrorKind { not_found, permission_denied, invalid, out_of_memory, other };
OsErrorKind os_error_kind(int code);

// The system's text for `code` followed by " (os error N)".
std::string describe_os_error(const OsError& error);
OsError os_error(int code);

// The same for a bare error number, e.g. "Permission denied (os error 13)".
inline std::string os_error_text(int code) { return describe_os_error(os_error(code)); }

}  // namespace quorvan::platform
