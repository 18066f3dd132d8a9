#pragma once
// An application handle without a display for supervision and dispatcher tests: a real runtime,
// a recording event emitter, the `Shell` state with a chosen launch, and a stand-in agent script
// whose switches the test writes into a file before each start.
#include "agent/agent.hpp"
#include "end-test-app.hpp"
#include "agent/shell.hpp"
#include "config/app-config.hpp"
#include "framework/app-core.hpp"
#include "framework/app-handle.hpp"
#include "framework/backend.hpp"
#include "framework/event-emitter.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#if defined(_WIN32)
#include <random>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <vector>

namespace quorvan::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
#if defined(_WIN32)
    std::random_device random;
    for (path_.clear(); path_.empty();) {
      const auto candidate = fs::temp_directory_path() / ("quorvan-test-" + std::to_string(random()));
      if (fs::create_directory(candidate)) path_ = candidate;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "quorvan-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void write_text(const fs::path& path, const std::string& text,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, perms);
}

inline std::vector<std::pair<int, char>> child_processes();

class RecordingEmitter final : public framework::EventEmitter {
 public:
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    changed_.notify_all();
    return {};
  }
  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [event, payload] : events_) n += event == name;
    return n;
  }
  std::vector<nlohmann::json> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  // True once at least `n` events of that name have come.
  bool wait_for(std::string_view name, std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& [event, payload] : events_) seen += event == name;
      return seen >= n;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class TestBackend final : public framework::Backend {
 public:
  explicit TestBackend(std::optional<fs::path> data_home) : data_home_(std::move(data_home)) {}
  runtime::UiDispatcher& ui() override { return ui_; }
  framework::Tray& tray() override { return tray_; }
  Status prepare(const config::AppConfig&) override { return {}; }
  int run(framework::AppHandle) override { return 0; }
  std::shared_ptr<framework::Window> window(std::string_view) override { return nullptr; }
  Result<fs::path> local_data_home() override {
    if (!data_home_) return fail("no data home");
    return *data_home_;
  }
  void request_exit(int) override {}

 private:
  std::optional<fs::path> data_home_;
  runtime::QueuedUiDispatcher ui_;
  framework::NullTray tray_;
};

class TestApp {
 public:
  explicit TestApp(agent::AgentLaunch launch, std::optional<fs::path> data_home = std::nullopt) {
    auto config = std::make_shared<config::AppConfig>();
    config->identifier = "app.quorvan.desktop";
    framework::StateRegistry states;
    (void)states.emplace<agent::Shell>(std::move(launch));
    core_ = std::make_shared<framework::AppCore>(std::move(config), std::move(states), framework::AppHooks{},
                                                 std::vector<std::unique_ptr<framework::Plugin>>{},
                                                 std::make_shared<TestBackend>(std::move(data_home)), 2);
    core_->set_emitter(emitter_);
    core_->start_runtime();
  }
  ~TestApp() {
    test::end_test_app(core_, [this] { return !child_processes().empty(); });
  }

  framework::AppHandle handle() const { return framework::AppHandle(core_); }
  agent::Shell& shell() const { return *core_->states().find<agent::Shell>(); }
  RecordingEmitter& events() const { return *emitter_; }

  // What the slot holds, read under its lock.
  std::optional<std::shared_ptr<agent::Agent>> slot() {
    return run([](agent::Shell& shell) -> runtime::Task<std::optional<std::shared_ptr<agent::Agent>>> {
      runtime::AsyncMutex::Guard held = co_await shell.lock.lock();
      co_return shell.agent;
    }(shell()));
  }
  runtime::Executor executor() const { return core_->executor(); }

  // Runs a task on the runtime and waits for its result, with a limit so a fault fails the test.
  template <class T>
  T run(runtime::Task<T> task, std::chrono::milliseconds limit = 20s) {
    auto future = start(std::move(task));
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish in time";
      std::abort();
    }
    return future.get();
  }

  template <class T>
  std::future<T> start(runtime::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(executor(), std::move(task), [promise](std::exception_ptr error, T value) {
      if (error) {
        promise->set_exception(error);
      } else {
        promise->set_value(std::move(value));
      }
    });
    return future;
  }

 private:
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<framework::AppCore> core_;
};

#if defined(_WIN32)
inline fs::path stand_in_agent() { return fs::path(QUORVAN_TEST_BIN_DIR) / "quorvan-agent.exe"; }

// The agent "script" in `dir`: a link to the launcher (agent-launcher-windows.cpp), which starts
// the stand-in agent with the switches of `dir`/mode.env and notes every start in `dir`/starts.
// The agent's data root is below `dir`/data.
class AgentScript {
 public:
  explicit AgentScript(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "data");
    set_mode("");
    write_text(dir / "agent-path", stand_in_agent().string());
    const fs::path launcher = fs::path(QUORVAN_TEST_BIN_DIR) / "agent_launcher.exe";
    std::error_code ec;
    fs::create_hard_link(launcher, path(), ec);
    if (ec) fs::copy_file(launcher, path(), ec);
  }
  fs::path path() const { return dir_ / "agent.exe"; }
  // Switches for the next starts, one NAME=value per line.
  void set_mode(const std::string& lines) {
    write_text(dir_ / "mode.env",
               "LOCALAPPDATA=" + (dir_ / "data").string() + "\nQUORVAN_SIM_CHAT_MS=0\nQUORVAN_SIM_FRESH=1\n" + lines);
  }
  std::size_t starts() const { return read_lines(dir_ / "starts").size(); }

 private:
  fs::path dir_;
};

// Windows children end with their job; nothing to wait for beyond the application itself.
inline std::vector<std::pair<int, char>> child_processes() { return {}; }
#else
inline fs::path stand_in_agent() { return fs::path(QUORVAN_TEST_BIN_DIR) / "quorvan-agent"; }

// A script in `dir` that starts the stand-in agent with the switches of `dir`/mode.env and notes
// every start in `dir`/starts. The agent's data root is `dir`/data.
class AgentScript {
 public:
  explicit AgentScript(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "data");
    set_mode("");
    write_text(path(),
               "#!/bin/sh\n"
               "echo start >> '" +
                   (dir / "starts").string() +
                   "'\n"
                   "set -a\n"
                   ". '" +
                   (dir / "mode.env").string() +
                   "'\n"
                   "set +a\n"
                   "exec '" +
                   stand_in_agent().string() + "' \"$@\"\n",
               fs::perms::owner_all);
  }
  fs::path path() const { return dir_ / "agent.sh"; }
  // Switches for the next starts, one NAME=value per line.
  void set_mode(const std::string& lines) {
    write_text(dir_ / "mode.env", "XDG_DATA_HOME='" + (dir_ / "data").string() +
                                      "'\nQUORVAN_SIM_CHAT_MS=0\nQUORVAN_SIM_FRESH=1\n" + lines);
  }
  std::size_t starts() const { return read_lines(dir_ / "starts").size(); }

 private:
  fs::path dir_;
};

// Process ids of this process's children that still exist, zombies included.
inline std::vector<std::pair<int, char>> child_processes() {
  std::vector<std::pair<int, char>> found;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = '?';
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == me) found.emplace_back(std::stoi(name), state);
  }
  return found;
}

inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}
#endif

}  // namespace quorvan::test
