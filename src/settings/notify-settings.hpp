#pragma once
// The chat-notification settings and their file `chat-notify.json`. The file is the only copy:
// every use reads it anew, so a change saved by the page takes effect with the next event.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace quorvan::settings {

struct NotifySettings {
  bool enabled = true;
  bool keepPrivate = false;
  bool observed = false;

  friend bool operator==(const NotifySettings&, const NotifySettings&) = default;
};

inline constexpr std::string_view kNotifySettingsFileName = "chat-notify.json";
inline constexpr std::string_view kNoSettingsFolder = "no settings folder";

// The settings file in the application local data folder; none when that folder is unknown.
// Creates nothing and does not look at the file.
std::optional<std::filesystem::path> notify_settings_path(const Result<std::filesystem::path>& app_local_data_dir);

// Appends the compact form, e.g. {"enabled":true,"keepPrivate":false,"observed":false}.
void notify_settings_to_json(const NotifySettings& settings, std::string& out);

// The settings in `bytes`, or none when the content is not a valid settings text.
std::optional<NotifySettings> parse_notify_settings(std::string_view bytes);

// Reads and parses the whole file; none when it is missing, unreadable or invalid.
std::optional<NotifySettings> read_notify_settings(const std::filesystem::path& path);

// The settings from the file, or the defaults where there is no path or no valid file.
NotifySettings load_notify_settings(const std::optional<std::filesystem::path>& path);

// Creates the folder when missing and replaces the file whole. A reader at any moment, or after a
// crash, finds either the previous content or the new one, never a partial file. A settings file
// that is a symbolic link stays one: the file it leads to is replaced. Temporary files that an
// earlier save left behind when it was cut short are removed first. Fails with the input/output
// error's text.
[[nodiscard]] Status save_notify_settings(const std::filesystem::path& path, const NotifySettings& settings);

// Removes what saves cut short (by a crash or a kill) left beside the settings file: the
// temporary files of ours, named "." + the file's name + "." + six letters or digits. Call it
// where no save runs at the same time (saves run on the UI thread). Errors are ignored.
void remove_stale_notify_temporaries(const std::filesystem::path& path);

// The same where the path may be unknown: fails with "no settings folder" and writes nothing.
[[nodiscard]] Status save_notify_settings(const std::optional<std::filesystem::path>& path,
                                          const NotifySettings& settings);

}  // namespace quorvan::settings
