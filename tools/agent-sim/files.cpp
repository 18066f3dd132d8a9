/*
 * Reads and writes whole files and picks file names inside a folder. Writes go to a ".part-<pid>"
 * file next to the target, which is renamed into place only after a full write. Reads report an
 * error, a non-file or an over-limit size as text. `free_name` reduces a name to its last
 * component and numbers it until no entry with that name exists.
 */
#include "files.hpp"

#include "os/system.hpp"

namespace quorvan::agent_sim {

std::optional<std::string> write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  // Folder creation errors are ignored here; a missing folder then shows up as the write's error.
  std::filesystem::create_directories(path.parent_path(), ec);
  auto temp = path;
  temp += ".part-" + std::to_string(os::process_id());
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Mode 0644 without sync, unlike the account file's 0600 with sync.
  int error = os::write_new_file(temp, text, 0644, /*sync=*/false);
  if (error == 0) {
    std::filesystem::rename(temp, path, ec);
    if (!ec) return std::nullopt;
    // The message is copied before `remove` reuses `ec`, which would otherwise replace the rename
    // error.
    const std::string text = ec.message();
    std::filesystem::remove(temp, ec);
    return "cannot write " + path.string() + ": " + text;
  }
  std::filesystem::remove(temp, ec);
  return "cannot write " + path.string() + ": " + os::error_text(error);
}

ReadResult read_file(const std::filesystem::path& path, std::uint64_t limit) {
  ReadResult r;
  os::FileRead got = os::read_regular_file(path, limit);
  // Checks run in order: a read error first, then not a regular file, then over the limit.
  if (got.error != 0) {
    r.error = "cannot read " + path.string() + ": " + os::error_text(got.error);
  } else if (got.not_file) {
    r.error = "not a file: " + path.string();
  } else if (got.too_big) {
    r.too_big = true;
    r.error = "too big";
  } else {
    r.bytes.assign(got.bytes.begin(), got.bytes.end());
  }
  return r;
}

std::string safe_file_name(const std::string& name, const std::string& fallback) {
  auto last = std::filesystem::path(name).filename().string();
  // "." and ".." are refused, as is an empty last component (e.g. a name ending in a separator)
  // and any embedded NUL.
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos) return fallback;
  return last;
}

std::filesystem::path free_name(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path file(safe_file_name(name, "file"));
  std::error_code ec;
  auto candidate = dir / file;
  // `symlink_status` counts a dangling link as taken. E.g. "photo.jpg" becomes "photo (1).jpg",
  // then "photo (2).jpg". After 9999 tries the last candidate is returned whether or not it
  // exists.
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) && n < 10000; ++n) {
    candidate = dir / (file.stem().string() + " (" + std::to_string(n) + ")" + file.extension().string());
  }
  return candidate;
}

}  // namespace quorvan::agent_sim
