/*
 * Appends bytes to a file, creating it if needed with mode 0666 less the umask, and returns true
 * only when every byte was written.
 */
#include "platform/append-file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvan::platform {

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress ends the loop, so the byte count falls short and the call
    // returns false.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

}  // namespace quorvan::platform
