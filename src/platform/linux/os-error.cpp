#include "platform/os-error.hpp"

#include <cerrno>
#include <cstring>

namespace quorvan::platform {

OsError os_error(int code) { return OsError{code, std::strerror(code)}; }

OsErrorKind os_error_kind(int code) {
  switch (code) {
    case ENOENT: return OsErrorKind::not_found;
    case EACCES:
    case EPERM: return OsErrorKind::permission_denied;
    // Invalid input or data: a bad argument, an argument list or environment too long to pass,
    // a file that is not a program this system can run.
    case EINVAL:
    case E2BIG:
    case ENOEXEC: return OsErrorKind::invalid;
    case ENOMEM: return OsErrorKind::out_of_memory;
    default: return OsErrorKind::other;
  }
}

std::string describe_os_error(const OsError& error) {
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace quorvan::platform
