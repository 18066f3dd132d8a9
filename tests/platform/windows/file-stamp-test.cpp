// A file's stamp on Windows: the same while the file is unchanged, another once it is replaced or
// grows, none when it is missing.
#include "platform/file-stamp.hpp"
#include "platform/replace-file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileStamp, TellsAReplacedOrChangedFileFromTheSameOne) {
  const fs::path root = fs::temp_directory_path() / "file-stamp-test";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path path = root / "chat-notify.json";

  EXPECT_FALSE(file_stamp(path).exists);
  ASSERT_TRUE(replace_file(path, "{}"));
  const FileStamp first = file_stamp(path);
  ASSERT_TRUE(first.exists);
  EXPECT_EQ(first.size, 2u);
  EXPECT_EQ(file_stamp(path), first) << "unchanged";

  // The same size and, within the clock's step, the same time: the new file is another file.
  ASSERT_TRUE(replace_file(path, "[]"));
  EXPECT_NE(file_stamp(path), first) << "replaced";

  const FileStamp replaced = file_stamp(path);
  {
    std::ofstream out(path, std::ios::app);
    out << " ";
  }
  const FileStamp grown = file_stamp(path);
  EXPECT_NE(grown, replaced) << "grown in place";
  EXPECT_EQ(grown.size, 3u);
  EXPECT_EQ(grown.file, replaced.file);

  fs::remove_all(root);
  EXPECT_FALSE(file_stamp(path).exists);
}

}  // namespace
}  // namespace quorvan::platform
