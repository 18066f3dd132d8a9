#include "platform/replace-file.hpp"

#include "platform/os-error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace quorvan::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { (void)close(); }  // the error matters only to a close that follows a write, made below
  int get() const { return fd_; }
  // Closes now; close's own error matters for a file just written.
  [[nodiscard]] int close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The temporary files' names: "." + name + "." + the six characters mkostemp puts in.
constexpr std::size_t kUniqueChars = 6;

std::string temporary_prefix(const std::filesystem::path& file) { return "." + file.filename().string() + "."; }

bool is_temporary_of(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kUniqueChars || !entry.starts_with(prefix)) return false;
  for (char c : entry.substr(prefix.size())) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The file a replace writes: the path itself, or where its chain of symbolic links ends (the
// link's target may not exist yet). Fails like the system does on a loop or an unreadable link.
Result<std::filesystem::path> replace_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return fail(os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer);
    if (n < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(n) >= sizeof buffer) return fail(os_error_text(ENAMETOOLONG));
    const std::filesystem::path link(std::string(buffer, static_cast<std::size_t>(n)));
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return fail(os_error_text(ELOOP));
}

void remove_temporaries_beside(const std::filesystem::path& file) {
  const std::string prefix = temporary_prefix(file);
  DIR* dir = ::opendir(folder_of(file).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    // One that cannot be removed now goes with a later replace.
    if (is_temporary_of(entry->d_name, prefix)) (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

void remove_replace_leftovers(const std::filesystem::path& path) {
  if (auto target = replace_target(path)) remove_temporaries_beside(*target);
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes, std::uint32_t new_file_mode) {
  // A link is kept and the file it leads to replaced, as an editor saving through it would.
  auto target = replace_target(path);
  if (!target) return fail(target.error());
  remove_temporaries_beside(*target);

  // rename swaps the whole file at once.
  const auto folder = folder_of(*target);
  std::string temp = (folder / (temporary_prefix(*target) + "XXXXXX")).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  const auto discard = [&](int code) {
    (void)fd.close();  // the file goes anyway; the first error is the one reported
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  };
  struct stat old {};
  const mode_t mode = ::stat(target->c_str(), &old) == 0 ? (old.st_mode & 07777) : static_cast<mode_t>(new_file_mode);
  if (::fchmod(fd.get(), mode) != 0) return discard(errno);
  if (!write_all(fd.get(), bytes)) return discard(errno);
  if (::fsync(fd.get()) != 0) return discard(errno);
  if (fd.close() != 0) return discard(errno);
  if (::rename(temp.c_str(), target->c_str()) != 0) return discard(errno);
  // Make the rename itself durable; the new content is already in place either way.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

}  // namespace quorvan::platform
