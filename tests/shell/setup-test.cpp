// The setup hook: the once-only start-at-login default with its marker, the tray icon, the two
// background tasks and the first showing of the window.
#include "agent/shell.hpp"
#include "framework/autostart.hpp"
#if defined(_WIN32)
#include "platform/windows/run-key.hpp"
#include "platform/windows/windows-api.hpp"
#else
#include "platform/linux/autostart-entry.hpp"
#endif
#include "shell/pending-chat.hpp"
#include "shell/setup-app.hpp"
#include "shell-test-app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace quorvan::shell {
namespace {

using quorvan::testing::TempFolder;
using quorvan::testing::TestBackend;

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

#if defined(_WIN32)
const std::string kExpectedEntry = "\"C:\\Quorvan Desktop\\quorvan_desktop.exe\" --hidden";

// The real Run-key start at login, below a key of the test's own, for a fixed executable. The
// "entry" is the Run value.
class EntryAutostart final : public framework::AutostartPlugin {
 public:
  EntryAutostart(std::wstring key, std::atomic<int>& enables)
      : AutostartPlugin({"--hidden"}),
        entry_(platform::make_run_key_autostart(std::move(key), platform::kRunValueName,
                                                L"\"C:\\Quorvan Desktop\\quorvan_desktop.exe\" --hidden")),
        enables_(enables) {}
  Status enable() override {
    ++enables_;
    return entry_->enable();
  }
  Status disable() override { return entry_->disable(); }
  Result<bool> is_enabled() override { return entry_->is_enabled(); }

 private:
  std::unique_ptr<platform::Autostart> entry_;
  std::atomic<int>& enables_;
};
#else
const std::string kExpectedEntry = "Exec=\"/opt/Quorvan Desktop/quorvan_desktop\" --hidden\n";

// The real desktop-entry start at login, pointed at the test's folder and a fixed executable.
class EntryAutostart final : public framework::AutostartPlugin {
 public:
  EntryAutostart(std::filesystem::path entry_file, std::atomic<int>& enables)
      : AutostartPlugin({"--hidden"}),
        entry_(
            [entry_file] {
              return Result<platform::AutostartTarget>(
                  platform::AutostartTarget{entry_file, "/opt/Quorvan Desktop/quorvan_desktop"});
            },
            {"--hidden"}),
        enables_(enables) {}
  Status enable() override {
    ++enables_;
    return entry_.enable();
  }
  Status disable() override { return entry_.disable(); }
  Result<bool> is_enabled() override { return entry_.is_enabled(); }

 private:
  platform::AutostartEntry entry_;
  std::atomic<int>& enables_;
};
#endif

// One start of the program for one user profile: the data home and autostart folder of `home`.
struct Profile {
  TempFolder home;
  std::filesystem::path data_home() const { return home.path() / "data"; }
  std::filesystem::path app_folder() const { return data_home() / "app.quorvan.desktop"; }
  std::filesystem::path marker() const { return app_folder() / "autostart-default-applied"; }
  std::atomic<int> enables{0};
#if defined(_WIN32)
  // The profile's own Run key, named after its folder.
  std::wstring key = L"Software\\QuorvanSetupTests\\" + home.path().filename().wstring();
  ~Profile() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
  std::unique_ptr<EntryAutostart> plugin() { return std::make_unique<EntryAutostart>(key, enables); }
  std::optional<std::string> entry_text() const {
    wchar_t data[1024] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), platform::kRunValueName, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::string text;
    for (const wchar_t* c = data; *c != L'\0'; ++c) text.push_back(static_cast<char>(*c));  // ASCII here
    return text;
  }
  void remove_entry() const { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), platform::kRunValueName); }
#else
  std::filesystem::path entry() const { return home.path() / "config/autostart/app.quorvan.desktop.desktop"; }
  std::unique_ptr<EntryAutostart> plugin() { return std::make_unique<EntryAutostart>(entry(), enables); }
  std::optional<std::string> entry_text() const {
    if (!std::filesystem::exists(entry())) return std::nullopt;
    return read_file(entry());
  }
  void remove_entry() const { std::filesystem::remove(entry()); }
#endif

  // Runs setup once in a fresh application; returns its result.
  Status start(bool with_data_home = true) {
    auto backend = std::make_shared<TestBackend>();
    if (with_data_home) backend->data_home = data_home();
    framework::AppBuilder builder(backend);
    builder.plugin(plugin());
    (void)builder.manage<PendingChat>();
    (void)builder.manage<agent::Shell>();
    Status result;
    testing::run_app(builder, backend,
                     [&](framework::AppHandle app) { result = setup_app(app, true, BackgroundTasks{}); });
    return result;
  }
};

TEST(AutostartDefault, TheFirstStartRegistersTheHiddenStartAndLeavesTheMarker) {
  Profile user;
  ASSERT_TRUE(user.start());
  EXPECT_EQ(user.enables, 1);
  const std::string entry = user.entry_text().value_or("");
  EXPECT_NE(entry.find(kExpectedEntry), std::string::npos) << entry;
  EXPECT_EQ(read_file(user.marker()), "1");
}

TEST(AutostartDefault, WithTheMarkerPresentStartAtLoginIsNeverTouchedAgain) {
  Profile user;
  ASSERT_TRUE(user.start());
  // The user switched start at login off.
  user.remove_entry();
  ASSERT_TRUE(user.start());
  ASSERT_TRUE(user.start());
  EXPECT_EQ(user.enables, 1);
  EXPECT_FALSE(user.entry_text());
  EXPECT_EQ(read_file(user.marker()), "1");
}

#if !defined(_WIN32)
// Linux only: a Run value cannot be made to fail to write from within the user's own session, and
// the marker below is a symbolic link.
TEST(AutostartDefault, AFailedEnableWritesNoMarkerAndTheNextStartTriesAgain) {
  Profile user;
  // The autostart folder cannot be made: a file is in its way (a read-only folder would do the
  // same, but this test may run as root, which writes anywhere).
  std::filesystem::create_directories(user.home.path() / "config");
  std::ofstream(user.home.path() / "config/autostart") << "in the way";
  ASSERT_TRUE(user.start()) << "a failed enable never fails the setup";
  EXPECT_EQ(user.enables, 1);
  EXPECT_FALSE(std::filesystem::exists(user.marker()));
  EXPECT_TRUE(std::filesystem::is_directory(user.app_folder())) << "the folder is made before enabling";

  std::filesystem::remove(user.home.path() / "config/autostart");
  ASSERT_TRUE(user.start());
  EXPECT_EQ(user.enables, 2);
  EXPECT_TRUE(std::filesystem::exists(user.entry()));
  EXPECT_EQ(read_file(user.marker()), "1");
}

TEST(AutostartDefault, AMarkerWhoseMetadataCannotBeReadCountsAsAbsent) {
  Profile user;
  std::filesystem::create_directories(user.app_folder());
  // A link to nothing: the name is there, its metadata is not.
  std::filesystem::create_symlink(user.home.path() / "gone", user.marker());
  ASSERT_TRUE(user.start());
  EXPECT_EQ(user.enables, 1);
  EXPECT_TRUE(user.entry_text());
  EXPECT_EQ(read_file(user.marker()), "1");
}
#endif

// A start after a crash in the middle of a settings save finds the save's temporary file: it goes.
TEST(SetupApp, TheStartRemovesTemporariesOfACutShortSettingsSave) {
  Profile user;
  std::filesystem::create_directories(user.app_folder());
#if defined(_WIN32)
  const std::string leftover = ".chat-notify.json.5012-3.tmp";
#else
  const std::string leftover = ".chat-notify.json.k9Xq2Z";
#endif
  std::ofstream(user.app_folder() / leftover) << "{\"enabled\":fal";
  std::ofstream(user.app_folder() / "chat-notify.json") << R"({"enabled":false})";
  ASSERT_TRUE(user.start());
  EXPECT_FALSE(std::filesystem::exists(user.app_folder() / leftover));
  EXPECT_EQ(read_file(user.app_folder() / "chat-notify.json"), R"({"enabled":false})");
}

TEST(AutostartDefault, NoLocalDataFolderSkipsTheDefaultButNotTheSetup) {
  Profile user;
  ASSERT_TRUE(user.start(false));
  EXPECT_EQ(user.enables, 0);
  EXPECT_FALSE(user.entry_text());
}

TEST(AutostartDefault, WithoutAStartAtLoginPlugInNothingIsMarked) {
  Profile user;
  auto backend = std::make_shared<TestBackend>();
  backend->data_home = user.data_home();
  framework::AppBuilder builder(backend);
  (void)builder.manage<agent::Shell>();
  testing::run_app(builder, backend, [](framework::AppHandle app) { EXPECT_TRUE(setup_app(app, true, {})); });
  EXPECT_FALSE(std::filesystem::exists(user.marker()));
}

// Records which background task was started, in order, and with which application.
struct StartedTasks {
  std::mutex mutex;
  std::vector<std::string> started;
  std::atomic<int> ran{0};

  // A coroutine's parameters are copied into its frame; a lambda's captures would not outlive
  // the std::function that holds it.
  static runtime::Task<void> record(StartedTasks* self, std::string name) {
    {
      std::lock_guard lock(self->mutex);
      self->started.push_back(std::move(name));
    }
    ++self->ran;
    co_return;
  }

  BackgroundTasks tasks() {
    return {[this](framework::AppHandle) { return record(this, "power"); },
            [this](framework::AppHandle) { return record(this, "update"); }};
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    return started;
  }
};

void wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(SetupApp, PutsTheIconInTheTrayStartsBothLoopsAndShowsTheWindowUnlessHidden) {
  for (const bool hidden : {false, true}) {
    auto backend = std::make_shared<TestBackend>();
    framework::AppBuilder builder(backend);
    (void)builder.manage<agent::Shell>();
    StartedTasks tasks;
    config::AppConfig config;
    config.default_window_icon = config::Icon{1, 1, {9, 8, 7, 6}};
    testing::run_app(
        builder, backend,
        [&](framework::AppHandle app) {
          ASSERT_TRUE(setup_app(app, hidden, tasks.tasks()));
          wait_for([&] { return tasks.ran == 2; });
        },
        std::move(config));

    // Both tasks were handed to the runtime during setup; the power loop first.
    EXPECT_EQ(tasks.ran, 2);
    const auto& icons = backend->recorded_tray().icons;
    ASSERT_EQ(icons.size(), 1u) << "hidden " << hidden;
    const auto& icon = icons[0];
    EXPECT_EQ(icon.tooltip, "Quorvan");
    EXPECT_FALSE(icon.menu_on_left_click);
    ASSERT_EQ(icon.menu.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"open", "Open Quorvan"}, {"sync", "Sync now"}, {"quit", "Quit"}};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(icon.menu[i].id, expected[i].first);
      EXPECT_EQ(icon.menu[i].text, expected[i].second);
    }
    ASSERT_TRUE(icon.icon);
    EXPECT_EQ(icon.icon->rgba, (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_TRUE(icon.on_menu && icon.on_event);
    EXPECT_EQ(backend->main->visible(), !hidden);
    const std::vector<std::string> shown = {"show", "unminimize", "set_focus"};
    EXPECT_EQ(backend->main->calls(), hidden ? std::vector<std::string>{} : shown);
  }
}

TEST(SetupApp, TheBackgroundTasksStartPowerLoopFirst) {
  auto backend = std::make_shared<TestBackend>();
  framework::AppBuilder builder(backend);
  StartedTasks tasks;
  // One worker: the tasks run in the order they were handed over.
  builder.worker_threads(1);
  testing::run_app(builder, backend, [&](framework::AppHandle app) {
    ASSERT_TRUE(setup_app(app, true, tasks.tasks()));
    wait_for([&] { return tasks.ran == 2; });
  });
  EXPECT_EQ(tasks.names(), (std::vector<std::string>{"power", "update"}));
}

TEST(SetupApp, AConfigurationWithoutIconGivesAnIconWithoutImage) {
  auto backend = std::make_shared<TestBackend>();
  framework::AppBuilder builder(backend);
  testing::run_app(builder, backend, [&](framework::AppHandle app) { ASSERT_TRUE(setup_app(app, false, {})); });
  ASSERT_EQ(backend->recorded_tray().icons.size(), 1u);
  EXPECT_FALSE(backend->recorded_tray().icons[0].icon);
}

TEST(SetupApp, ATrayThatRefusesTheIconFailsTheSetupBeforeAnythingStarts) {
  auto backend = std::make_shared<TestBackend>();
  backend->recorded_tray().refuse = "the tray is broken";
  framework::AppBuilder builder(backend);
  StartedTasks tasks;
  Status result;
  testing::run_app(builder, backend, [&](framework::AppHandle app) {
    result = setup_app(app, false, tasks.tasks());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the tray is broken");
  EXPECT_EQ(tasks.ran, 0);
  EXPECT_TRUE(backend->main->calls().empty());
}

}  // namespace
}  // namespace quorvan::shell
