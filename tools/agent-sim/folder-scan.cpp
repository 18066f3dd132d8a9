/*
 * Walks a folder tree with a recursive directory iterator, skipping folders it may not enter, and
 * tallies readable files, their bytes, unreadable files and recently changed ones. A root that
 * cannot be listed gives nothing; an iteration error or the entry limit ends the walk early but
 * still returns the partial tally.
 */
#include "folder-scan.hpp"

#include "os/system.hpp"

namespace quorvan::agent_sim {

std::optional<FolderCount> count_folder(const std::filesystem::path& root,
                                        std::filesystem::file_time_type changed_after, std::uint64_t limit,
                                        bool check_readable) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::nullopt;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  FolderCount count;
  std::uint64_t seen = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // `seen` counts every entry, folders and skipped links included, so a limit of 2 stops at the
    // third entry of any kind.
    if (ec || ++seen > limit) break;
    const auto& entry = *it;
    // is_regular_file follows links, so a link to a file passes the first test; the second keeps
    // it out of the tally.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    if (check_readable) {
      if (!os::can_read(entry.path())) {
        ++count.unreadable;
        continue;
      }
    }
    ++count.files;
    count.bytes += entry.file_size(ec);
    auto modified = entry.last_write_time(ec);
    if (!ec && modified > changed_after) ++count.changed;
  }
  return count;
}

}  // namespace quorvan::agent_sim
