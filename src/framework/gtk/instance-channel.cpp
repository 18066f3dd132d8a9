/*
 * Keeps one running process per user and name. claim_instance takes an exclusive flock on
 * <name>.lock inside a private folder. The holder binds <name>.sock, and an InstanceServer thread
 * accepts later starts. A process that finds the lock taken connects, sends its arguments and
 * working folder as one JSON line, and waits for "ok". The server polls the listening socket, a
 * wake pipe and up to 64 nonblocking connections, passing each decoded line to deliver on its own
 * thread. The destructor signals the pipe, joins the thread and removes the socket before
 * releasing the lock.
 */
#include "framework/gtk/instance-channel.hpp"

#include "platform/os-error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvan::framework::gtk {
namespace {

using namespace std::chrono_literals;

// 1 << 20 is 1,048,576 bytes. Both sides give up once more than that is buffered without a line
// end.
constexpr std::size_t kMaxLine = 1 << 20;
// How long one later start may take to send its line and read the answer.
constexpr auto kConnectionTimeout = 2s;
// Later starts served at once; a further one takes the place of the one nearest its deadline.
constexpr std::size_t kMaxConnections = 64;
constexpr auto kStartWait = 3s;  // how long a first process may take between its lock and its listen
// Once connected, the later start gives the server this long to take its line and answer.
constexpr auto kAckWait = 5s;

std::string os_error(const std::string& what, int err) { return what + ": " + platform::os_error_text(err); }

// lstat does not follow links, so a symlink never counts as private. Every group and other
// permission bit must be clear.
bool private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache; none without either.
std::optional<std::filesystem::path> cache_home() {
  // A relative value is skipped, as with HOME below.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') return cache;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".cache";
  }
  return std::nullopt;
}

// Makes `dir` (and its missing parents) and keeps it only when it is a folder of this user that
// nobody else may enter.
Status make_private_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  // Errors making the parents are ignored; the mkdir below reports the failure.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  // EEXIST is accepted, and the checks below decide whether the existing entry is usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("cannot create " + dir.string(), errno));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return fail(os_error("cannot inspect " + dir.string(), errno));
  // lstat again, so a symlink to someone's folder fails the S_ISDIR test instead of being
  // followed.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return fail(dir.string() + " belongs to someone else");
  // An existing folder of this user with loose permissions is tightened to 0700 rather than
  // refused.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(os_error("cannot make " + dir.string() + " private", errno));
  }
  return {};
}

int millis(std::chrono::steady_clock::duration d) {
  // A deadline already 30 ms past gives 0, so poll returns at once instead of receiving a negative
  // timeout.
  return static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// Waits for fd to become ready for `events` until the deadline.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The remaining time is recomputed on each pass, so an EINTR retry does not extend the
    // deadline.
    int n = ::poll(&p, 1, millis(deadline - std::chrono::steady_clock::now()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads up to the first line end; false on timeout, error, end of stream or an overlong line.
bool read_line(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  for (;;) {
    // Data already buffered is checked first, so a line already in `line` returns without reading.
    // Bytes after the first newline are cut off.
    if (auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return true;
    }
    if (line.size() > kMaxLine || !wait_fd(fd, POLLIN, deadline)) return false;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // EAGAIN is retried because the readiness wait comes first on the next pass.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    line.append(buffer, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL makes a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must hold the path and its NUL. On Linux that is 108 bytes, so at most 107
  // characters.
  if (text.size() >= sizeof address.sun_path) return fail("the single-instance socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Sends our start to the first process; false when nobody answered.
Status hand_over(const std::filesystem::path& socket_path, const HandOver& mine) {
  auto address = address_of(socket_path);
  if (!address) return fail(address.error());
  const auto give_up = std::chrono::steady_clock::now() + kStartWait;
  int last_error = 0;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(os_error("cannot create a socket", errno));
    // This socket blocks. Each step is still bounded by the deadline because wait_fd runs before
    // every read and send.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      const auto deadline = std::chrono::steady_clock::now() + kAckWait;
      std::string reply;
      bool done =
          write_all(fd, encode_hand_over(mine) + "\n", deadline) && read_line(fd, reply, deadline) && reply == "ok";
      ::close(fd);
      if (done) return {};
      // Once a connection was made there is no retry.
      return fail("the running Quorvan Desktop did not answer");
    }
    // Connect errors such as a missing socket file or a refused connection are retried every 50 ms
    // until kStartWait (3 s) has passed. The last errno is then reported.
    last_error = errno;
    ::close(fd);
    // The first process holds the lock but may not be listening yet.
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(50ms);
  }
  return fail(os_error("cannot reach the running Quorvan Desktop", last_error));
}

}  // namespace

Result<std::filesystem::path> instance_folder() {
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir != nullptr && *runtime_dir == '/') {
    // XDG_RUNTIME_DIR is used only as found; it is never created or chmodded. If it is not
    // private, the candidates below are tried.
    if (private_folder(runtime_dir)) return std::filesystem::path(runtime_dir);
  }
  std::vector<std::filesystem::path> candidates;
  if (auto cache = cache_home()) candidates.push_back(*cache / "quorvan-instance");
  // For uid 1000 this is /tmp/quorvan-1000.
  candidates.emplace_back("/tmp/quorvan-" + std::to_string(getuid()));
  std::string refused;
  for (const auto& dir : candidates) {
    auto made = make_private_folder(dir);
    if (made) return dir;
    // Only the last refusal survives, so the error describes the final candidate.
    refused = made.error();
  }
  return fail(refused);
}

std::string encode_hand_over(const HandOver& hand_over) {
  nlohmann::json line = {{"args", hand_over.args}, {"cwd", hand_over.cwd}};
  // dump(-1) yields a single line. The replace handler turns invalid UTF-8 in arguments or cwd
  // into U+FFFD instead of throwing.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<HandOver> decode_hand_over(std::string_view line) {
  // Exceptions are off, so bad JSON yields a discarded value rather than throwing.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return fail("not a hand-over");
  HandOver result;
  // Missing or wrongly typed fields keep their defaults. Non-string arguments are skipped, so
  // ["a",1,"b"] gives a and b.
  if (auto args = value.find("args"); args != value.end() && args->is_array()) {
    for (const auto& arg : *args) {
      if (arg.is_string()) result.args.push_back(arg.get<std::string>());
    }
  }
  if (auto cwd = value.find("cwd"); cwd != value.end() && cwd->is_string()) result.cwd = cwd->get<std::string>();
  return result;
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& folder, const std::string& name, const HandOver& mine,
                                     std::function<void(HandOver)> deliver) {
  const auto lock_path = folder / (name + ".lock");
  const auto socket_path = folder / (name + ".sock");
  // O_NOFOLLOW refuses a symlink in place of the lock file. The file is never removed; only the
  // lock on it comes and goes.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(os_error("cannot open " + lock_path.string(), errno));
  // Non-blocking, so EWOULDBLOCK means another process holds the lock.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return fail(os_error("cannot lock " + lock_path.string(), err));
    if (auto sent = hand_over(socket_path, mine); !sent) return fail(sent.error());
    // After a successful hand-over a default claim is returned, unlike the lock holder's claim,
    // which carries an InstanceServer.
    return InstanceClaim{};
  }

  // We hold the lock, so any socket file left here belongs to a process that has ended.
  auto address = address_of(socket_path);
  if (!address) {
    ::close(lock_fd);
    return fail(address.error());
  }
  ::unlink(socket_path.c_str());
  // Non-blocking, so the accept4 loop in serve stops with an error once the backlog is drained.
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listen_fd, SOMAXCONN) != 0) {
    int err = errno;
    // The lock is released on failure too, so a later start can claim the name.
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return fail(os_error("cannot listen on " + socket_path.string(), err));
  }
  // The server takes both descriptors and holds the lock for as long as it lives.
  return InstanceClaim{std::make_unique<InstanceServer>(lock_fd, listen_fd, socket_path, std::move(deliver))};
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                               std::function<void(HandOver)> deliver)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), deliver_(std::move(deliver)) {
  // If the pipe cannot be made, both ends are -1. serve then wakes at least every 200 ms to check
  // stopping_.
  if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_fds_[0] = wake_fds_[1] = -1;
  }
  thread_ = std::thread([this] { serve(); });
}

InstanceServer::~InstanceServer() {
  // stopping_ is set before the wake byte, so serve stops whether it sees the byte or its next
  // loop check.
  stopping_ = true;
  if (wake_fds_[1] >= 0) {
    char stop = 1;
    [[maybe_unused]] auto n = ::write(wake_fds_[1], &stop, 1);
  }
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lock_fd_);  // last: a new first process may take over only once the socket is gone
}

namespace {

// One later start being served: its line coming in, then "ok" going out.
struct Connection {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string in;
  // Only once the hand-over has been delivered does the connection switch from reading to writing.
  std::string out;  // not empty once the hand-over was delivered
};

enum class Step { Wait, Done };

// Moves one connection on as far as it goes without waiting.
Step advance(Connection& c, const std::function<void(HandOver)>& deliver) {
  if (c.out.empty()) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(c.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // No more data for now; poll decides when to try again.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Wait;
      // A peer that closes before a newline has nothing delivered.
      if (n <= 0) return Step::Done;
      c.in.append(buffer, static_cast<std::size_t>(n));
      if (auto end = c.in.find('\n'); end != std::string::npos) {
        // Only the text up to the newline is decoded. A line that does not decode closes the
        // connection unanswered, so the sender sees a failure.
        auto hand_over = decode_hand_over(std::string_view(c.in).substr(0, end));
        if (!hand_over) return Step::Done;
        // deliver runs on the server thread before the reply. Every connection waits while it
        // runs.
        deliver(std::move(*hand_over));
        c.out = "ok\n";
        break;
      }
      if (c.in.size() > kMaxLine) return Step::Done;
    }
  }
  // Partial sends remove the sent prefix. Wait leaves the rest for the next POLLOUT.
  while (!c.out.empty()) {
    ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Wait;
    if (n <= 0) return Step::Done;
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  return Step::Done;
}

}  // namespace

void InstanceServer::serve() {
  std::vector<Connection> open;
  // Closing erases from the vector, so callers must visit indices in a way that survives the
  // shift.
  const auto close_at = [&open](std::size_t i) {
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (!stopping_) {
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({wake_fds_[0], POLLIN, 0});  // a negative fd is skipped by poll
    auto wake_at = std::chrono::steady_clock::now() + 200ms;
    // With a wake pipe and no connections it sleeps until woken. Otherwise it wakes within 200 ms
    // or at the earliest deadline.
    if (wake_fds_[0] >= 0 && open.empty()) wake_at = std::chrono::steady_clock::time_point::max();
    for (const auto& c : open) {
      // A connection waits for input until its line is delivered, then for room to write "ok".
      fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      wake_at = std::min(wake_at, c.deadline);
    }
    const int timeout = wake_at == std::chrono::steady_clock::time_point::max()
                            ? -1
                            : millis(wake_at - std::chrono::steady_clock::now());
    int n = ::poll(fds.data(), fds.size(), timeout);
    // Any poll error other than EINTR ends serving.
    if (n < 0 && errno != EINTR) break;
    // Any event on the wake pipe, including the destructor's byte, ends the loop.
    if (n > 0 && fds[1].revents != 0) break;

    // Connections that are ready move on; those past their deadline are closed.
    const auto now = std::chrono::steady_clock::now();
    // Walks backwards, so erasing index i leaves the lower indices still to visit matching fds[i +
    // 2]. fds[0] and fds[1] are the listener and the pipe.
    for (std::size_t i = open.size(); i-- > 0;) {
      // After a timeout or EINTR no connection advances; only deadlines are checked.
      const short ready = n > 0 ? fds[i + 2].revents : 0;
      if ((ready != 0 && advance(open[i], deliver_) == Step::Done) || now >= open[i].deadline) close_at(i);
    }

    // Accepts until accept4 fails, which on this non-blocking listener happens once the backlog is
    // empty.
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
      for (;;) {
        int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) break;
        // At 64 open, the connection with the earliest deadline is closed. Each deadline is accept
        // time plus 2 s, so that is the earliest one accepted.
        if (open.size() >= kMaxConnections) {
          auto oldest = std::min_element(open.begin(), open.end(), [](const Connection& a, const Connection& b) {
            return a.deadline < b.deadline;
          });
          close_at(static_cast<std::size_t>(oldest - open.begin()));
        }
        // New connections are not in fds this round and are first polled on the next loop.
        open.push_back(Connection{connection, std::chrono::steady_clock::now() + kConnectionTimeout, {}, {}});
      }
    }
  }
  // On exit, connections still open are closed without an answer.
  for (const auto& c : open) ::close(c.fd);
}

}  // namespace quorvan::framework::gtk
