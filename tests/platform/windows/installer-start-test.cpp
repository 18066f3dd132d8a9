// Starting a downloaded setup program on Windows: its command line, the private file it is
// written to, and the detached start with the arguments the installer hands back to the shell.
#include "framework/win32/installer-start.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace quorvan::framework {
namespace {

std::vector<std::string> split_command_line(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(platform::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(WindowsInstallerStart, TheCommandLineIsTheProgramAndPassiveModeOnly) {
  for (const std::filesystem::path installer : {L"C:\\t\\setup.exe", L"C:\\Users\\A B\\setup.exe"}) {
    EXPECT_EQ(split_command_line(installer_command_line(installer)),
              (std::vector<std::string>{platform::narrow(installer.native()), "/P"}));
  }
}

TEST(WindowsInstallerStart, TheArgumentsFileHandsTheArgumentsBackExactly) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--hidden"},
      {"two words", "say \"hi\"", "", "trailing\\", "caf\xc3\xa9"},
      // Switches of the setup program are only arguments here.
      {"/S", "/D=C:\\elsewhere", "/NCRC", "--", "_?=C:\\x"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> expected = {"C:\\Program Files\\q.exe"};
    expected.insert(expected.end(), args.begin(), args.end());
    // As the setup program uses it: after the restarted program's quoted name.
    EXPECT_EQ(split_command_line(L"\"C:\\Program Files\\q.exe\" " + restart_arguments_text(args)), expected);
  }
}

class WindowsInstallerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("installer-start-test-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path root_;
};

// A real program as the "installer": it writes the arguments it was started with to a file.
TEST_F(WindowsInstallerFiles, WritesANewPrivateFileAndStartsItDetachedWithPassiveMode) {
  const std::string program =
      read_file(platform::path_from_utf8(std::string(QUORVAN_TEST_BIN_DIR) + "/record_args.exe"));
  ASSERT_FALSE(program.empty());
  const std::filesystem::path record = root_ / "args.txt";
  ::SetEnvironmentVariableW(L"QUORVAN_RECORD_ARGS", record.c_str());

  WindowsInstallerStartOptions options{root_, {"--hidden", "two words", "/S", "/D=C:\\elsewhere"}};
  auto first = write_and_start_windows_installer(options, program);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->filename(), "quorvan-desktop-setup.exe");
  EXPECT_EQ(first->parent_path().parent_path(), root_);
  EXPECT_TRUE(first->parent_path().filename().string().starts_with("quorvan-update-"));
  EXPECT_EQ(read_file(*first), program);

  for (int i = 0; i < 200 && read_file(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Nothing but its own switch: the setup program would take /S or /D= from anywhere in its
  // command line.
  EXPECT_EQ(read_file(record), "/P\n");
  const std::wstring text = restart_arguments_text(options.restart_args);
  EXPECT_EQ(read_file(first->parent_path() / "restart-arguments"),
            std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));

  // A second update never reuses the first one's folder.
  auto second = write_and_start_windows_installer({root_, {}}, program);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(second->parent_path(), first->parent_path());
}

TEST_F(WindowsInstallerFiles, FailuresLeaveNothingBehind) {
  auto missing_root = write_and_start_windows_installer({root_ / "no-such-folder", {}}, "MZ");
  ASSERT_FALSE(missing_root.has_value());
  EXPECT_TRUE(missing_root.error().starts_with("cannot make a folder for the installer: ")) << missing_root.error();
  EXPECT_NE(missing_root.error().find("(os error 3)"), std::string::npos) << missing_root.error();

  // Not a program: written, refused by the system, then removed with its folder.
  auto not_a_program = write_and_start_windows_installer({root_, {}}, "not a program");
  ASSERT_FALSE(not_a_program.has_value());
  EXPECT_TRUE(not_a_program.error().starts_with("cannot start the installer: ")) << not_a_program.error();
  EXPECT_TRUE(std::filesystem::is_empty(root_));
}

}  // namespace
}  // namespace quorvan::framework
