#pragma once
// Small settings files: read whole, and replaced whole so that no reader ever sees one empty or
// half written.
#include "support/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan::platform {

// The whole content, or none when the file is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` beside `path` under a unique name, flushes them to the disk and puts that file in
// the place of `path` in one step. The folder must exist. Keeps the access rights of the file it
// replaces (a new file is the user's alone). Fails with the system's input/output error text.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvan::platform
