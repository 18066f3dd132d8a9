/*
 * Exercises the single-instance channel: claim_instance makes the first caller the server, whose
 * sink receives each later start's HandOver on a listening thread, while a later caller passes its
 * arguments and working folder over and reports handed_over. The tests start over files left by a
 * dead server, a server killed outright, silent connections and a lock holder that never listens,
 * then check how the folder is chosen from the environment and how a hand-over line is decoded.
 * TempFolder gives each test its own folder, Inbox lets the test wait on the listening thread, and
 * ScopedEnv restores every variable it changed.
 */
#include "framework/gtk/instance-channel.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvan::framework::gtk {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/qv-instance-XXXXXX";
    // mkdtemp fills in the pattern in place and returns it; the path is copied before the buffer
    // goes out of scope.
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Collects hand-overs from the listening thread.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<HandOver> received;

  std::function<void(HandOver)> sink() {
    // Runs on the listening thread; the mutex guards received and the notification wakes wait_for.
    return [this](HandOver h) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(h));
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // Gives up after five seconds and returns whether count hand-overs had arrived by then.
    return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received.size() >= count; });
  }
};

// Both helpers are false for an error, so each also checks that the claim succeeded.
bool is_server(const Result<InstanceClaim>& claim) { return claim && !claim->handed_over(); }
bool handed_over(const Result<InstanceClaim>& claim) { return claim && claim->handed_over(); }

TEST(InstanceChannel, ALaterStartHandsItsArgumentsToTheFirst) {
  TempFolder dir;
  // Declared before the claim, so it is destroyed after it.
  Inbox first_inbox;
  auto first = claim_instance(dir.path(), "app.test", {{"prog"}, "/"}, first_inbox.sink());
  ASSERT_TRUE(is_server(first)) << (first ? "" : first.error());

  // The third argument carries two bytes that are not valid UTF-8.
  HandOver later{{"/usr/bin/prog", "--hidden", std::string("bad\xff\xfe", 5)}, "/home/someone"};
  Inbox unused;
  auto second = claim_instance(dir.path(), "app.test", later, unused.sink());
  ASSERT_TRUE(handed_over(second)) << (second ? "" : second.error());
  ASSERT_TRUE(first_inbox.wait_for(1));
  const HandOver& got = first_inbox.received[0];
  ASSERT_EQ(got.args.size(), 3u);
  EXPECT_EQ(got.args[0], "/usr/bin/prog");
  EXPECT_EQ(got.args[1], "--hidden");
  // Each invalid byte becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(got.args[2], "bad\xEF\xBF\xBD\xEF\xBF\xBD");  // carried, with replacements
  EXPECT_EQ(got.cwd, "/home/someone");

  // A third start is served just the same.
  EXPECT_TRUE(handed_over(claim_instance(dir.path(), "app.test", later, unused.sink())));
  EXPECT_TRUE(first_inbox.wait_for(2));
}

TEST(InstanceChannel, LeftoversOfAnEndedFirstProcessNeverBlockAStart) {
  TempFolder dir;
  // A socket file nobody listens on, and a lock file nobody holds.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The socket file stays bound but never listened on, so connecting to it is refused; the lock
    // file is plain and unlocked.
    std::string path = (dir.path() / "app.test.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    std::FILE* lock = std::fopen((dir.path() / "app.test.lock").c_str(), "w");
    std::fclose(lock);
  }
  Inbox inbox;
  auto first = claim_instance(dir.path(), "app.test", {{"prog"}, "/"}, inbox.sink());
  ASSERT_TRUE(is_server(first)) << (first ? "" : first.error());
  // The second start hands over, which shows the first claim really listens after clearing the
  // leftovers.
  EXPECT_TRUE(handed_over(claim_instance(dir.path(), "app.test", {{"prog"}, "/"}, inbox.sink())));
}

TEST(InstanceChannel, AFirstProcessKilledOutrightLeavesTheWayFree) {
  TempFolder dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto claim = claim_instance(dir.path(), "app.test", {{"child"}, "/"}, [](HandOver) {});
    // The child reports over the pipe whether it became the server, then waits to be killed.
    char ok = is_server(claim) ? 1 : 0;
    [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  // Blocks until the child holds the claim, so the kill comes after it.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  Inbox inbox;
  // SIGKILL lets the child run no cleanup, so this claim must succeed over whatever it left.
  EXPECT_TRUE(is_server(claim_instance(dir.path(), "app.test", {{"prog"}, "/"}, inbox.sink())));
}

// Connections that say nothing (a stuck or hostile client of the same user) hold no one up: the
// running program serves the next start beside them.
TEST(InstanceChannel, IdleConnectionsDelayNoHandOver) {
  TempFolder dir;
  Inbox inbox;
  auto first = claim_instance(dir.path(), "app.test", {{"prog"}, "/"}, inbox.sink());
  ASSERT_TRUE(is_server(first)) << (first ? "" : first.error());

  std::vector<int> idle;
  // Twenty connections that never send a full line are open before the real start.
  for (int i = 0; i < 20; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "app.test.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  // One more that sends half a line and stops.
  ::send(idle.back(), "{\"args\":[", 9, MSG_NOSIGNAL);

  // Timing starts once the idle connections and the half line are in place; the hand-over must
  // finish within a second.
  const auto started = std::chrono::steady_clock::now();
  Inbox unused;
  EXPECT_TRUE(handed_over(claim_instance(dir.path(), "app.test", {{"prog", "--hidden"}, "/"}, unused.sink())));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0].args, (std::vector<std::string>{"prog", "--hidden"}));

  // The idle ones are let go after their deadline rather than held for ever.
  char byte = 0;
  // Five seconds bounds the test's own wait; recv returning 0 means the server closed the
  // connection, while a timeout would return -1.
  timeval limit{5, 0};
  ::setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0);
  for (int fd : idle) ::close(fd);
}

TEST(InstanceChannel, AFirstProcessThatNeverAnswersFailsTheLaterStart) {
  TempFolder dir;
  // Hold the lock without listening, as a hung first process would.
  int lock = ::open((dir.path() / "app.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // flock locks taken through separate open calls conflict even within one process, so the claim
  // finds the lock held while nothing listens on the socket.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  Inbox inbox;
  auto claim = claim_instance(dir.path(), "app.test", {{"prog"}, "/"}, inbox.sink());
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("cannot reach the running Quorvan Desktop"), std::string::npos) << claim.error();
  ::close(lock);
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    // Only the first value seen is saved, so setting a name twice still restores its value from
    // before the test.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A name that was unset before the test is unset again.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // lstat reports a link itself rather than its target, and 0 stands for a path that cannot be
  // read.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(InstanceFolder, TheRuntimeFolderWhenPrivateElseAPrivateFolderInTheUsersCache) {
  TempFolder runtime_dir;
  TempFolder home;
  ScopedEnv env;
  env.set("HOME", home.path().c_str());
  env.set("XDG_CACHE_HOME", nullptr);
  const fs::path in_cache = home.path() / ".cache/quorvan-instance";

  ::chmod(runtime_dir.path().c_str(), 0700);
  env.set("XDG_RUNTIME_DIR", runtime_dir.path().c_str());
  // A runtime folder of mode 0700 is used as it is.
  EXPECT_EQ(instance_folder(), runtime_dir.path());

  // Open to others, relative or unset: the cache folder, made private (also when it was not).
  struct Case {
    const char* what;
    const char* runtime;
  };
  // Kept in a named string because the Case holds only its c_str pointer.
  const std::string open_to_others = runtime_dir.path().string();
  for (const Case& c :
       {Case{"open to others", open_to_others.c_str()}, Case{"relative", "relative/dir"}, Case{"unset", nullptr}}) {
    SCOPED_TRACE(c.what);
    ::chmod(runtime_dir.path().c_str(), 0777);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    // The cache folder is set back to 0755 after each case, so each case shows it being made
    // private again.
    EXPECT_EQ(instance_folder(), in_cache);
    EXPECT_EQ(mode_of(in_cache) & 0777, 0700u);
    ::chmod(in_cache.c_str(), 0755);
  }

  // XDG_CACHE_HOME names the cache when it is absolute.
  env.set("XDG_CACHE_HOME", (home.path() / "cache").c_str());
  EXPECT_EQ(instance_folder(), home.path() / "cache/quorvan-instance");
  // A relative XDG_CACHE_HOME is ignored and HOME/.cache is used.
  env.set("XDG_CACHE_HOME", "cache");
  EXPECT_EQ(instance_folder(), in_cache);

  // A link where the folder should be is not followed: the last resort in /tmp is taken.
  fs::remove_all(in_cache);
  // in_cache is now a link to the runtime folder; the expected result is the per-user folder under
  // /tmp, also of mode 0700.
  fs::create_symlink(runtime_dir.path(), in_cache);
  auto last = instance_folder();
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, fs::path("/tmp/quorvan-" + std::to_string(::getuid())));
  EXPECT_EQ(mode_of(*last) & 0777, 0700u);
}

TEST(HandOverLine, ForeignLinesAreRefusedOrReadLeniently) {
  EXPECT_FALSE(decode_hand_over("not json"));
  // Valid JSON that is not an object is refused as well.
  EXPECT_FALSE(decode_hand_over("[1,2]"));
  auto partial = decode_hand_over(R"({"args":["a",3,null,"b"]})");
  ASSERT_TRUE(partial);
  // The number and the null are skipped, the strings kept in order; a missing cwd reads as empty.
  EXPECT_EQ(partial->args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(partial->cwd, "");
}

}  // namespace
}  // namespace quorvan::framework::gtk
