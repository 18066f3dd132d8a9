// Starting a downloaded installer: it lands in a folder only the user can read, as one executable
// file, and runs detached (its own session, no input) with the passive-mode arguments.
#include "framework/gtk/installer-start.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace quorvan::framework {
namespace {

namespace fs = std::filesystem;

class InstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the string's own buffer is written through data().
    std::string tmpl = (fs::temp_directory_path() / "installer-start-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  // Each test gets its own root, removed with everything in it.
  void TearDown() override { fs::remove_all(root_); }

  std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path root_;
};

TEST_F(InstallerStart, RunsPrivatelyDetachedWithThePassiveArguments) {
  const fs::path report = root_ / "report";
  // The stand-in installer tells what it was given and where it runs, then ends.
  const std::string installer =
      "#!/bin/sh\n"
      "{ printf '%s\\n' \"$@\"; stat -c '%a' \"$0\" \"$(dirname \"$0\")\";\n"
      "  [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own-session;\n"
      "  readlink /proc/$$/fd/0; } > " +
      report.string() +
      ".part\n"
      "mv " +
      report.string() + ".part " + report.string() + "\n";
  // The program's arguments include one with a space and an empty one, to show each reaches the
  // installer as a single argument; 4242 is passed after --wait-pid.
  InstallerStartOptions options{root_, {"--hidden", "two words", ""}, 4242};
  auto started = write_and_start_installer(options, installer);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(started->filename(), "quorvan-desktop-setup.run");
  // The installer lies in a folder of its own directly under the temp root.
  EXPECT_EQ(started->parent_path().parent_path(), root_);

  // The script renames the finished .part file, so report exists only once complete; the wait
  // lasts up to 200 × 50 ms, ten seconds.
  for (int i = 0; i < 200 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(report));
  int status = 0;
  EXPECT_GT(::waitpid(-1, &status, 0), 0);  // the test is its parent until it would be adopted
  // Passive flags come before --, the program's arguments after it, the empty one as an empty
  // line; then the modes of the file and its folder, the session check and standard input.
  EXPECT_EQ(read(report),
            "--passive\n--wait-pid\n4242\n--remove-installer\n--\n--hidden\ntwo words\n\n"
            "700\n700\nown-session\n/dev/null\n");
}

TEST_F(InstallerStart, FailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    fs::path temp_root;
    std::string installer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no such folder", root_ / "missing", "#!/bin/sh\n",
       "cannot make a folder for the installer: No such file or directory (os error 2)"},
      {"not a program", root_,
       std::string("\x7f"
                   "ELF garbage",
                   12),
       "cannot start the installer: Exec format error (os error 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temp root differs by case: a missing root fails while making the installer's folder, the
    // other case fails only at exec.
    auto started = write_and_start_installer({c.temp_root, {}, 1}, c.installer);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.error);
    // No failure leaves anything in the root, including the exec failure, where the folder and
    // file had already been written.
    EXPECT_TRUE(fs::is_empty(root_));
  }
}

TEST(InstallerArguments, PassiveModeThenTheProgramsArguments) {
  EXPECT_EQ(installer_arguments({"/tmp", {"--hidden"}, 7}),
            (std::vector<std::string>{"--passive", "--wait-pid", "7", "--remove-installer", "--", "--hidden"}));
}

}  // namespace
}  // namespace quorvan::framework
