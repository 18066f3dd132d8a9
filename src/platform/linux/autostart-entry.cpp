/*
 * Manages a login autostart desktop entry. Its entry file and executable come from a target
 * callback that is asked on every call. enable writes freshly built entry text through
 * replace_file, disable unlinks the file, and is_enabled reads it back and checks the two keys
 * that switch an entry off. The Exec value is built in two layers: each argument is quoted
 * shell-style, then the whole command is escaped as a desktop-entry string.
 */
#include "platform/linux/autostart-entry.hpp"

#include "platform/os-error.hpp"
#include "platform/replace-file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

namespace quorvan::platform {
namespace {

// Characters that the desktop-entry Exec rules reserve: an argument holding one must be quoted.
bool needs_quotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (const char c : arg) {
    // Characters such as '#', '~' or ';' are not escaped by exec_quoted, so the surrounding quotes
    // are what keeps them literal.
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr) return true;
  }
  return false;
}

std::string exec_quoted(std::string_view arg) {
  std::string out = "\"";
  for (const char c : arg) {
    // Only these four take a backslash inside the quotes; for example a"b becomes "a\"b", which
    // escape_value later writes as "a\\"b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The string-value escapes of a desktop entry, and "%%" for a literal percent sign.
std::string escape_value(std::string_view raw) {
  std::string out;
  for (const char c : raw) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Percent is not a backslash escape, so "%%" keeps a literal percent sign from being read as
      // a field code such as %f.
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> entry_key(const std::string& content, std::string_view key) {
  std::istringstream lines(content);
  std::string line;
  bool in_main_group = false;
  std::optional<std::string> value;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Any other group header ends the main group, so keys under something like [Desktop Action
      // x] are ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    // The key is matched as a prefix, and the '=' check below rejects longer keys that share it,
    // such as a "HiddenFoo=" line.
    if (!in_main_group || !line.starts_with(key)) continue;
    auto rest = std::string_view(line).substr(key.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    // The loop keeps overwriting the value, so the last matching line in the main group wins.
    value = std::string(rest);
  }
  return value;
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running program: " + os_error_text(ec.value()));
  return path;
}

}  // namespace

Result<std::filesystem::path> autostart_entry_file(const Environment& env) {
  std::filesystem::path config;
  // A relative or empty XDG_CONFIG_HOME falls through to HOME rather than failing.
  if (const auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) {
    config = *xdg;
  } else if (const auto home = env("HOME"); home && !home->empty()) {
    config = std::filesystem::path(*home) / ".config";
  } else {
    return fail("cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  }
  return config / "autostart" / kAutostartEntryName;
}

std::string desktop_exec_value(const std::filesystem::path& executable, std::span<const std::string> args) {
  std::string command = exec_quoted(executable.string());
  for (const auto& arg : args) {
    command += ' ';
    command += needs_quotes(arg) ? exec_quoted(arg) : arg;
  }
  return escape_value(command);
}

std::string autostart_entry_text(const std::filesystem::path& executable, std::span<const std::string> args) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Quorvan Desktop\n"
         "Exec=" +
         desktop_exec_value(executable, args) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartEntry::AutostartEntry(std::function<Result<AutostartTarget>()> target, std::vector<std::string> args)
    : target_(std::move(target)), args_(std::move(args)) {}

Status AutostartEntry::enable() {
  const auto target = target_();
  if (!target) return fail(target.error());
  const auto folder = target->entry_file.parent_path();
  std::error_code ec;
  // create_directories reports no error when the folder already exists, so only a real failure to
  // make it ends enable here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));

  // Readable by all, as the session's other desktop entries are.
  return replace_file(target->entry_file, autostart_entry_text(target->executable, args_), 0644);
}

Status AutostartEntry::disable() {
  const auto target = target_();
  if (!target) return fail(target.error());
  // ENOENT means the entry is already absent, which counts as success.
  if (::unlink(target->entry_file.c_str()) != 0 && errno != ENOENT) {
    return fail(os_error_text(errno));
  }
  return {};
}

Result<bool> AutostartEntry::is_enabled() {
  const auto target = target_();
  if (!target) return fail(target.error());
  const int fd = ::open(target->entry_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means a path component is a file, not a folder, so there is no entry either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(os_error_text(errno));
  }
  std::string content;
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // Other read errors are kept in error so that the descriptor is still closed before the
      // failure is returned.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) return fail(os_error_text(error));
  // Both checks compare exact, case-sensitive text, so only the literal values "true" and "false"
  // switch the entry off.
  if (entry_key(content, "Hidden") == "true") return false;
  if (entry_key(content, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

std::unique_ptr<Autostart> make_system_autostart(std::vector<std::string> args) {
  // The lambda re-reads the process environment and /proc/self/exe on each call, so enable writes
  // the executable path as it is at that moment.
  auto target = []() -> Result<AutostartTarget> {
    auto entry = autostart_entry_file(process_environment());
    if (!entry) return fail(entry.error());
    auto executable = running_executable();
    if (!executable) return fail(executable.error());
    return AutostartTarget{std::move(*entry), std::move(*executable)};
  };
  return std::make_unique<AutostartEntry>(std::move(target), std::move(args));
}

}  // namespace quorvan::platform
