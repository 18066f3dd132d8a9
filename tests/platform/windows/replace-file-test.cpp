// Replacing a settings file whole on Windows: the old content or the new, never a mix, and no
// file left behind.
#include "platform/replace-file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

class SettingsReplace : public testing::Test {
 protected:
  // The folder is named after the current test so tests do not share files, and it is emptied
  // first in case an earlier run left anything.
  void SetUp() override {
    root = fs::temp_directory_path() /
           (std::string("replace-file-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(SettingsReplace, CreatesThenReplacesLeavingOneFile) {
  const auto path = root / "chat-notify.json";
  // The first content is longer than the second, so the check after it shows the file was not
  // merely overwritten from the start.
  ASSERT_TRUE(replace_file(path, "first, and longer than the second"));
  EXPECT_EQ(read_whole_file(path), "first, and longer than the second");
  ASSERT_TRUE(replace_file(path, "second"));
  EXPECT_EQ(read_whole_file(path), "second");
  // A single entry shows that no temporary file was left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(SettingsReplace, FolderInTheWayIsAnErrorWithTheSystemText) {
  const auto path = root / "settings.json";
  // A non-empty folder sits at the target path, so it cannot be replaced by a file.
  fs::create_directories(path / "inside");
  const auto replaced = replace_file(path, "x");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("(os error "), std::string::npos) << replaced.error();
  // The failure leaves only that folder in the directory, and reading a missing file gives no
  // value rather than an error.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  EXPECT_EQ(read_whole_file(root / "missing"), std::nullopt);
}

}  // namespace
}  // namespace quorvan::platform
