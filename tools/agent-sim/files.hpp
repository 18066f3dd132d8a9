#pragma once
// Small file helpers: whole-file reads and writes that never leave a half-written file behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvan::agent_sim {

// Writes `bytes` to a temporary file beside `path` and renames it over `path`; creates the folder.
// An error text on failure.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The file's bytes when it is a regular file of at most `limit` bytes; else an error text.
struct ReadResult {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty on success
  bool too_big = false;
};
ReadResult read_file(const std::filesystem::path& path, std::uint64_t limit);

// `dir`/`name`, or `dir`/"stem (n)ext" when that is taken; `name` is reduced to its last
// component first, so it cannot leave `dir`.
std::filesystem::path free_name(const std::filesystem::path& dir, const std::string& name);

// The last component of `name` when it is a usable file name; else `fallback`.
std::string safe_file_name(const std::string& name, const std::string& fallback);

}  // namespace quorvan::agent_sim
