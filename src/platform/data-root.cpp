/*
 * Works out data folders from an injected environment. windows_data_root tries LOCALAPPDATA first,
 * then USERPROFILE or HOME, and joins the parts with backslashes. The Linux functions share
 * xdg_data_home and differ in two ways: how they report its absence (none, or a failure message)
 * and what they append ("Quorvan" or the caller's identifier).
 */
#include "platform/data-root.hpp"

#include "support/utf8.hpp"

#include <cstdint>
#include <cstdlib>

namespace quorvan::platform {
namespace {

// An unset variable and one that is not valid UTF-8 both give none, so callers treat an
// undecodable value as missing.
std::optional<std::string> valid_text(const Environment& env, std::string_view name) {
  auto value = env(name);
  if (!value || !support::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Joins with one backslash, none after a value that already ends with a separator.
std::string backslash_join(std::string base, std::string_view part) {
  // For example "C:\Users\a" becomes "C:\Users\a\Quorvan", while "C:/x/" becomes "C:/x/Quorvan"
  // with no separator added.
  if (!base.ends_with('\\') && !base.ends_with('/')) base += '\\';
  base += part;
  return base;
}

// XDG_DATA_HOME when usable, else $HOME/.local/share; none when neither is.
std::optional<std::filesystem::path> xdg_data_home(const Environment& env) {
  // A relative or empty XDG_DATA_HOME is skipped rather than reported, and the HOME branch below
  // takes HOME as it is.
  if (const auto xdg = valid_text(env, "XDG_DATA_HOME"); xdg && xdg->starts_with('/')) {
    return std::filesystem::path(*xdg);
  }
  if (const auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> windows_data_root(const Environment& env) {
  if (const auto local = valid_text(env, "LOCALAPPDATA"); local && !local->empty()) {
    return backslash_join(*local, "Quorvan");
  }
  auto profile = valid_text(env, "USERPROFILE");
  // HOME is used only when USERPROFILE is unset or not valid UTF-8; an empty USERPROFILE is kept
  // and gives none on the next line.
  if (!profile) profile = valid_text(env, "HOME");
  if (!profile || profile->empty()) return std::nullopt;
  return backslash_join(backslash_join(backslash_join(*profile, "AppData"), "Local"), "Quorvan");
}

Result<std::filesystem::path> linux_data_home(const Environment& env) {
  auto home = xdg_data_home(env);
  if (!home) return fail("cannot find the local data folder: neither XDG_DATA_HOME nor HOME is set");
  return std::move(*home);
}

std::optional<std::filesystem::path> linux_data_root(const Environment& env) {
  auto home = xdg_data_home(env);
  if (!home) return std::nullopt;
  return *home / "Quorvan";
}

Result<std::filesystem::path> linux_app_local_data_dir(const Environment& env, std::string_view identifier) {
  auto home = linux_data_home(env);
  if (!home) return fail(std::move(home.error()));
  return *home / identifier;
}

}  // namespace quorvan::platform
