#pragma once
// Appending a record to a log-like file that other programs may read, write or delete meanwhile.
#include <filesystem>
#include <string_view>

namespace quorvan::platform {

// Opens `file` for appending (creating it when missing), writes `bytes` with one write, so that
// lines appended by several writers never mix, and closes it. False when it could not be opened
// or written.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace quorvan::platform
