#pragma once
// Counting the files of a folder on disk, without following links out of it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvan::agent_sim {

struct FolderCount {
  std::uint64_t files = 0;       // regular files that can be read
  std::uint64_t bytes = 0;       // their sizes
  std::uint64_t unreadable = 0;  // regular files that cannot be opened for reading
  std::uint64_t changed = 0;     // files modified after `changed_after`
};

// Nothing when `root` is not a folder that can be listed (a drive that is not connected).
// Stops counting after `limit` entries. Without `check_readable` every regular file counts as
// readable, which spares one open per file.
std::optional<FolderCount> count_folder(const std::filesystem::path& root,
                                        std::filesystem::file_time_type changed_after = {},
                                        std::uint64_t limit = 200'000, bool check_readable = true);

}  // namespace quorvan::agent_sim
