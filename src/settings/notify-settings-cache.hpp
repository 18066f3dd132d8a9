#pragma once
// The settings as last read from their file, read again unless the file's stamp is the same and
// settled: another file, size, modification or change time, or a change so recent that a further
// one could not be told from it, means a new read. A burst of chat messages then costs one look
// at the file's details each, not a read and a parse.
#include "platform/file-stamp.hpp"
#include "settings/notify-settings.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

namespace quorvan::settings {

class NotifySettingsCache {
 public:
  // What load_notify_settings(path) would give now. Any thread.
  NotifySettings get(const std::optional<std::filesystem::path>& path);

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  std::optional<platform::FileStamp> stamp_;  // none: nothing cached
  NotifySettings settings_;
};

}  // namespace quorvan::settings
