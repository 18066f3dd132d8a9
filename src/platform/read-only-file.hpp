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
  [[nodiscard]] static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  // How a path below a folder is walked. Kernel asks the kernel to resolve it beneath the folder
  // in one step and walks component by component where the kernel cannot; Components always
  // walks (kept selectable so both ways can be tried).
  enum class Walk { Kernel, Components };

  // Opens `relative` below `folder` without ever leaving it: every component is taken from the
  // folder found one step before, not looked up by name again, so a folder swapped for a link
  // while the path is walked cannot lead outside. No symbolic link is followed at any depth (the
  // folder's own path may hold links); ".." may climb only as far as `folder`. Refuses anything
  // but a regular file, as open() does.
  [[nodiscard]] static Result<ReadOnlyFile> open_beneath(const std::filesystem::path& folder,
                                                         const std::filesystem::path& relative,
                                                         Walk walk = Walk::Kernel);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to buffer.size() bytes at offset; 0 at the end of the file. Blocks on the disk: call
  // it from a thread that may wait.
  [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;

 private:
  // Takes `fd` (a negative one stands for the errno of the open that failed) and keeps it only
  // when it is a regular file.
  [[nodiscard]] static Result<ReadOnlyFile> from_descriptor(int fd);
  // The system's handle of the open file: a descriptor on Linux, a HANDLE's value on Windows.
  ReadOnlyFile(std::intptr_t fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::intptr_t fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace quorvan::platform
