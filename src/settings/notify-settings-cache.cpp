#include "settings/notify-settings-cache.hpp"

namespace quorvan::settings {

NotifySettings NotifySettingsCache::get(const std::optional<std::filesystem::path>& path) {
  if (!path) return load_notify_settings(path);
  const platform::FileStamp now = platform::file_stamp(*path);
  std::lock_guard lock(mutex_);
  if (path_ == path && stamp_ && stamp_->settled && *stamp_ == now) return settings_;
  settings_ = load_notify_settings(path);
  path_ = path;
  // A file that changes while it is read gets another stamp, and is read again next time.
  stamp_ = now;
  return settings_;
}

}  // namespace quorvan::settings
