#pragma once
// Small files such as settings and markers: read whole, and replaced whole so that no reader ever
// sees one empty or half written.
#include "support/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::platform {

// The whole content, or none when the file is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` beside the file under a unique temporary name, flushes them to the disk and puts
// that file in the place of the old one in one step. The folder must exist. On Linux a path that
// is a symbolic link stays one: the file it leads to is replaced (the link's target may not exist
// yet). Temporary files that an earlier replace left behind when it was cut short are removed
// first. Keeps the access rights of the file it replaces; a new file gets `new_file_mode` on
// Linux (the user's alone unless said otherwise) and its folder's rights on Windows. Fails with
// the system's text, "... (os error N)".
[[nodiscard]] Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                                  std::uint32_t new_file_mode = 0600);

// Removes the temporary files that replaces of `path` cut short (by a crash or a kill) left beside
// it. Call it where no replace of that file runs at the same time. Errors are ignored: what
// cannot be removed now goes with a later replace.
void remove_replace_leftovers(const std::filesystem::path& path);

}  // namespace quorvan::platform
