#include "platform/read-only-file.hpp"

#include "platform/os-error.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvan::platform {
namespace {

// O_NONBLOCK keeps a FIFO from stalling the open; it changes nothing for regular files.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
constexpr std::string_view kOutside = "outside the folder";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

enum class Beneath { Opened, Unsupported };

// One call into the kernel's own resolution below a folder. Unsupported where the kernel (or a
// sandbox in front of it) does not know the call.
Result<Beneath> kernel_open_beneath(int folder, const std::filesystem::path& relative, Fd& out) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kFileFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // The kernel asks for another try when a rename elsewhere raced a ".." it was resolving.
  for (int attempt = 0; attempt < 8; ++attempt) {
    long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out = Fd(static_cast<int>(fd));
      return Beneath::Opened;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM) return Beneath::Unsupported;
    if (errno == EXDEV) return fail(std::string(kOutside));
    return fail(os_error_text(errno));
  }
  return fail(os_error_text(EAGAIN));
}

// The same walk done by hand: each folder opened from the one before without following a link,
// ".." answered from the folders already open rather than from the disk.
Status walk_beneath(int folder, const std::filesystem::path& relative, Fd& out) {
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.native());
  // A trailing separator leaves an empty last part: the path names a folder, not a file.
  if (parts.empty()) return fail("not a regular file");
  std::vector<Fd> open_folders;
  const auto current = [&] { return open_folders.empty() ? folder : open_folders.back().get(); };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (open_folders.empty()) return fail(std::string(kOutside));
      open_folders.pop_back();
      continue;
    }
    Fd next(::openat(current(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return fail(os_error_text(errno));
    open_folders.push_back(std::move(next));
  }
  const std::string& last = parts.back();
  if (last.empty() || last == "." || last == "..") return fail("not a regular file");
  Fd file(::openat(current(), last.c_str(), kFileFlags));
  if (file.get() < 0) return fail(os_error_text(errno));
  out = std::move(file);
  return {};
}

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  return from_descriptor(::open(path.c_str(), kFileFlags));
}

Result<ReadOnlyFile> ReadOnlyFile::open_beneath(const std::filesystem::path& folder,
                                                const std::filesystem::path& relative, Walk walk) {
  if (relative.empty() || relative.is_absolute()) return fail(std::string(kOutside));
  if (relative.native().find('\0') != std::string::npos) return fail(std::string(kOutside));
  Fd base(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (base.get() < 0) return fail(os_error_text(errno));
  Fd file;
  if (walk == Walk::Kernel) {
    auto opened = kernel_open_beneath(base.get(), relative, file);
    if (!opened) return fail(opened.error());
    if (*opened == Beneath::Unsupported) walk = Walk::Components;
  }
  if (walk == Walk::Components) {
    if (auto walked = walk_beneath(base.get(), relative, file); !walked) return fail(walked.error());
  }
  return from_descriptor(file.release());
}

Result<ReadOnlyFile> ReadOnlyFile::from_descriptor(int fd) {
  if (fd < 0) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  return ReadOnlyFile(fd, static_cast<std::uint64_t>(st.st_size));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<char> buffer) const {
  if (fd_ < 0) return fail("the file is closed");
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(fd_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

}  // namespace quorvan::platform
