#pragma once
// A private session bus for one test, and helper processes on it (python-dbusmock mocks). Every
// process started here is stopped (SIGTERM, a bounded wait, then SIGKILL) and reaped.
#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvan::testing {

// One child process, reaped when this object goes.
class Helper {
 public:
  Helper() = default;
  // `extra_env` entries ("NAME=value") are added to this process's environment; stdout and
  // stderr go to /dev/null unless `keep_fd` is set, which then becomes descriptor 3.
  Helper(std::vector<std::string> argv, std::vector<std::string> extra_env, int keep_fd = -1) {
    std::vector<std::string> env_strings = std::move(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    std::vector<char*> envp;
    std::vector<char*> args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, 3);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Helper(Helper&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Helper& operator=(Helper&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
  }
  ~Helper() { stop(); }

  bool running() const { return pid_ > 0; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs the default main context until `done` holds or `limit` passes; true when it held.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the blocking iteration now and then so the deadline is seen.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

class PrivateBus {
 public:
  // Starts dbus-daemon with the session configuration and reads its address.
  PrivateBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    daemon_ = Helper({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, {}, fds[1]);
    ::close(fds[1]);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (auto end = got.find('\n'); end != std::string::npos) address_ = got.substr(0, end);
    if (address_.empty()) return;
    GError* error = nullptr;
    client_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
  }
  ~PrivateBus() {
    mocks_.clear();
    if (client_ != nullptr) {
      g_dbus_connection_close_sync(client_, nullptr, nullptr);
      g_object_unref(client_);
    }
  }

  bool ready() const { return client_ != nullptr; }
  const std::string& address() const { return address_; }
  GDBusConnection* client() const { return client_; }

  bool has_owner(const std::string& name) const {
    GVariant* reply = g_dbus_connection_call_sync(
        client_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // Starts `python3 -m dbusmock <args>` on this bus and waits until it owns `bus_name`.
  bool start_mock(std::vector<std::string> args, const std::string& bus_name) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock"};
    argv.insert(argv.end(), args.begin(), args.end());
    mocks_.emplace_back(std::move(argv), std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
    return spin_until([&] { return has_owner(bus_name); }, std::chrono::seconds(15));
  }
  void stop_mocks() { mocks_.clear(); }

 private:
  Helper daemon_;
  std::string address_;
  GDBusConnection* client_ = nullptr;
  std::vector<Helper> mocks_;
};

}  // namespace quorvan::testing
