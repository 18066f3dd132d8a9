// The real quorvan_desktop: how a start fails, and how a second start hands over to the first.
#include "child-process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

namespace quorvan::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(QUORVAN_TEST_BIN_DIR) + "/quorvan_desktop";

class Sandbox {
 public:
  Sandbox() {
    char pattern[] = "/tmp/qv-start-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "runtime");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "config");
    ::chmod((root_ / "runtime").c_str(), 0700);
  }
  ~Sandbox() { fs::remove_all(root_); }
  fs::path runtime() const { return root_ / "runtime"; }
  // Written by the setup hook, which runs once the main window exists.
  fs::path setup_marker() const { return root_ / "data" / "app.quorvan.desktop" / "autostart-default-applied"; }
  std::string log(const char* name) const { return (root_ / name).string(); }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_RUNTIME_DIR", runtime().string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()}};
  }

 private:
  fs::path root_;
};

// Whether that process shows its window; other tests may show windows of the same name meanwhile.
bool window_visible(pid_t pid) {
  std::string command =
      "xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Quorvan Desktop$' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

TEST(ProgramStart, AnApplicationThatCannotBeBuiltEndsWith101AndSaysWhy) {
  Sandbox sandbox;
  auto env = sandbox.env();
  env["DISPLAY"] = ":4711";  // no X server there
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["GDK_BACKEND"] = "x11";
  ChildProcess program({kProgram}, env, sandbox.log("err"));
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(20s), 101);
  std::string err = program.error_output();
  EXPECT_TRUE(err.starts_with("error while running Quorvan Desktop: ")) << err;
  EXPECT_NE(err.find("display"), std::string::npos) << err;
}

TEST(ProgramStart, ASecondStartHandsOverEndsWith0AndBringsTheFirstWindowForward) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  Sandbox sandbox;
  ChildProcess first({kProgram, "--hidden"}, sandbox.env(), sandbox.log("first"));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] { return fs::exists(sandbox.runtime() / "app.quorvan.desktop.sock"); }, 20s))
      << first.error_output();
  // The socket comes before the window: a hand-over that came first would find no window to
  // bring forward. Once the setup hook has run, the window exists; it must stay hidden.
  ASSERT_TRUE(eventually([&] { return fs::exists(sandbox.setup_marker()); }, 20s)) << first.error_output();
  EXPECT_FALSE(window_visible(first.pid()));
  EXPECT_FALSE(first.wait(0ms)) << "the first process ended: " << first.error_output();

  ChildProcess second({kProgram, "--hidden", "--anything=else"}, sandbox.env(), sandbox.log("second"));
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(20s), 0) << second.error_output();
  EXPECT_TRUE(eventually([&] { return window_visible(first.pid()); }, 10s));
  EXPECT_FALSE(first.wait(0ms)) << "the first process still runs";
  first.stop();
}

}  // namespace
}  // namespace quorvan::testing
