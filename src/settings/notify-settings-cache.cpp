#include "settings/notify-settings-cache.hpp"

#include <sys/stat.h>

namespace quorvan::settings {

bool NotifySettingsCache::Stamp::operator==(const Stamp& other) const {
  return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

NotifySettingsCache::Stamp NotifySettingsCache::stamp_of(const std::filesystem::path& path) {
  Stamp stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  return stamp;
}

NotifySettings NotifySettingsCache::get(const std::optional<std::filesystem::path>& path) {
  if (!path) return load_notify_settings(path);
  const Stamp now = stamp_of(*path);
  std::lock_guard lock(mutex_);
  if (path_ == path && stamp_ && *stamp_ == now) return settings_;
  settings_ = load_notify_settings(path);
  path_ = path;
  // A file that changes while it is read gets another stamp, and is read again next time.
  stamp_ = now;
  return settings_;
}

}  // namespace quorvan::settings
