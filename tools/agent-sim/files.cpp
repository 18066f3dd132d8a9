#include "files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvan::agent_sim {

std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto temp = path;
  temp += ".part-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::string("cannot write ") + path.string() + ": " + std::strerror(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    std::filesystem::rename(temp, path, ec);
    if (!ec) return std::nullopt;
    error = ec.value();
  }
  std::filesystem::remove(temp, ec);
  return std::string("cannot write ") + path.string() + ": " + std::strerror(error);
}

ReadResult read_file(const std::filesystem::path& path, std::uint64_t limit) {
  ReadResult r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.error = "not a file: " + path.string();
    return r;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    r.too_big = true;
    r.error = "too big";
    return r;
  }
  r.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < r.bytes.size()) {
    ssize_t n = ::read(fd, r.bytes.data() + done, r.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  r.bytes.resize(done);
  ::close(fd);
  return r;
}

std::string safe_file_name(const std::string& name, const std::string& fallback) {
  auto last = std::filesystem::path(name).filename().string();
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos) return fallback;
  return last;
}

std::filesystem::path free_name(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path file(safe_file_name(name, "file"));
  std::error_code ec;
  auto candidate = dir / file;
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) && n < 10000; ++n) {
    candidate = dir / (file.stem().string() + " (" + std::to_string(n) + ")" + file.extension().string());
  }
  return candidate;
}

}  // namespace quorvan::agent_sim
