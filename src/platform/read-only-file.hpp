#pragma once
// A regular file opened for reading at offsets, for serving local files to the page in pieces.
#include "support/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace quorvan::platform {

class ReadOnlyFile {
 public:
  // Refuses anything but a regular file, and a symbolic link as the last component. Never waits:
  // a FIFO or device at the path is refused rather than opened for reading.
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to buffer.size() bytes at offset; 0 at the end of the file. Blocks on the disk: call
  // it from a thread that may wait.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;

 private:
  // The system's handle of the open file: a descriptor on Linux, a HANDLE's value on Windows.
  ReadOnlyFile(std::intptr_t fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::intptr_t fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace quorvan::platform
