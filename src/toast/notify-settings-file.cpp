#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "toast/notify-settings.hpp"

namespace quorvan::toast {
namespace {

std::string io_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Closes now; close's own error matters for a file just written.
  int close() {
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

// The file a save replaces: the path itself, or where its chain of symbolic links ends (the
// link's target may not exist yet). Fails like the system does on a loop or an unreadable link.
Result<std::filesystem::path> save_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return fail(io_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer);
    if (n < 0) return fail(io_error_text(errno));
    if (static_cast<std::size_t>(n) >= sizeof buffer) return fail(io_error_text(ENAMETOOLONG));
    const std::filesystem::path link(std::string(buffer, static_cast<std::size_t>(n)));
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return fail(io_error_text(ELOOP));
}

void remove_temporaries_beside(const std::filesystem::path& file) {
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const std::string prefix = temporary_prefix(file);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temporary_of(entry->d_name, prefix)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

void remove_stale_notify_temporaries(const std::filesystem::path& path) {
  auto target = save_target(path);
  if (target) remove_temporaries_beside(*target);
}

std::optional<std::filesystem::path> notify_settings_path(const Result<std::filesystem::path>& app_local_data_dir) {
  if (!app_local_data_dir) return std::nullopt;
  return *app_local_data_dir / kNotifySettingsFileName;
}

void notify_settings_to_json(const NotifySettings& settings, std::string& out) {
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  out += R"({"enabled":)";
  out += flag(settings.enabled);
  out += R"(,"keepPrivate":)";
  out += flag(settings.keepPrivate);
  out += R"(,"observed":)";
  out += flag(settings.observed);
  out += '}';
}

std::optional<NotifySettings> read_notify_settings(const std::filesystem::path& path) {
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
  return parse_notify_settings(content);
}

NotifySettings load_notify_settings(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  return read_notify_settings(*path).value_or(NotifySettings{});
}

Status save_notify_settings(const std::filesystem::path& path, const NotifySettings& settings) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(io_error_text(ec.value()));
  }
  std::string bytes;
  bytes.reserve(128);
  notify_settings_to_json(settings, bytes);

  // A link is kept and the file it leads to replaced, as an editor saving through it would.
  auto target = save_target(path);
  if (!target) return fail(target.error());
  remove_temporaries_beside(*target);

  // Written beside the file under a unique name, flushed to disk, then renamed over it: rename
  // swaps the whole file at once, so no reader ever sees it empty or half written.
  const auto folder = target->has_parent_path() ? target->parent_path() : std::filesystem::path(".");
  std::string temp = (folder / (temporary_prefix(*target) + "XXXXXX")).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error_text(errno));
  const auto discard = [&](int code) {
    fd.close();
    ::unlink(temp.c_str());
    return fail(io_error_text(code));
  };
  // Keep the access rights of the file being replaced; a new file is the user's alone.
  struct stat old {};
  const mode_t mode = ::stat(target->c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
  if (::fchmod(fd.get(), mode) != 0) return discard(errno);
  if (!write_all(fd.get(), bytes)) return discard(errno);
  if (::fsync(fd.get()) != 0) return discard(errno);
  if (fd.close() != 0) return discard(errno);
  if (::rename(temp.c_str(), target->c_str()) != 0) return discard(errno);
  // Make the rename itself durable; the new content is already in place either way.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace quorvan::toast

namespace quorvan::toast {

Status save_notify_settings(const std::optional<std::filesystem::path>& path, const NotifySettings& settings) {
  if (!path) return fail(std::string(kNoSettingsFolder));
  return save_notify_settings(*path, settings);
}

}  // namespace quorvan::toast
