/*
 * Finds, reads and writes the chat-notification settings file. Loading never fails and falls back
 * to the defaults when there is no path, no file or no valid content. Saving creates the parent
 * folder, writes the three flags as compact JSON and gives the bytes to platform::replace_file.
 * The overload taking an optional path fails without writing when the folder is unknown.
 */
#include "platform/os-error.hpp"
#include "platform/replace-file.hpp"
#include "settings/notify-settings.hpp"

#include <system_error>

namespace quorvan::settings {

void remove_stale_notify_temporaries(const std::filesystem::path& path) { platform::remove_replace_leftovers(path); }

std::optional<std::filesystem::path> notify_settings_path(const Result<std::filesystem::path>& app_local_data_dir) {
  if (!app_local_data_dir) return std::nullopt;
  return *app_local_data_dir / kNotifySettingsFileName;
}

void notify_settings_to_json(const NotifySettings& settings, std::string& out) {
  // Gives the JSON literal for each flag, so the output holds no other values.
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
  const auto content = platform::read_whole_file(path);
  if (!content) return std::nullopt;
  return parse_notify_settings(*content);
}

NotifySettings load_notify_settings(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  // A missing, unreadable or invalid file all give the defaults: enabled true, the other two
  // false.
  return read_notify_settings(*path).value_or(NotifySettings{});
}

Status save_notify_settings(const std::filesystem::path& path, const NotifySettings& settings) {
  const auto parent = path.parent_path();
  // A bare file name has no folder part, so nothing is created for it.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
  }
  std::string bytes;
  // The longest output is 54 bytes, with all three flags false, so appending never has to grow the
  // buffer.
  bytes.reserve(128);
  notify_settings_to_json(settings, bytes);
  return platform::replace_file(path, bytes);
}

}  // namespace quorvan::settings

namespace quorvan::settings {

Status save_notify_settings(const std::optional<std::filesystem::path>& path, const NotifySettings& settings) {
  if (!path) return fail(std::string(kNoSettingsFolder));
  return save_notify_settings(*path, settings);
}

}  // namespace quorvan::settings
