// The loopback server for the page's local files, spoken to over real sockets: the scope, the
// token, the Host check, methods, ranges and streaming.
#include "config/app-config.hpp"
#include "framework/file-scope.hpp"
#include "framework/http-message.hpp"
#include "framework/local-file-server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <linux/fs.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>

namespace quorvan::framework {
namespace {

namespace fs = std::filesystem;

// One parsed response: the head runs from the status line to the last header line and keeps that
// line's CRLF.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  std::string header(std::string_view name) const {
    // The needle starts with CRLF, so the status line is never matched. It requires the exact case
    // of the name and one space after the colon; a missing header gives an empty string.
    std::string needle = "\r\n" + std::string(name) + ": ";
    auto at = head.find(needle);
    if (at == std::string::npos) return {};
    at += needle.size();
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// A blocking client with a time limit, so that a server that never answers fails the test.
class Client {
 public:
  // The socket is close-on-exec like the server's own, so the test's client passes the descriptor
  // check further down.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The 5-second receive limit makes recv fail rather than block forever.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send(std::string_view text) {
    while (!text.empty()) {
      // Sends may be partial, so this loops over the remainder; MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of SIGPIPE, and any error ends the sending silently.
      ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads one response; its body by Content-Length (none for HEAD or when `head_only`).
  std::optional<Reply> receive(bool head_only = false) {
    // buffer_ can already hold bytes of a later, pipelined response, so parsing works on the
    // buffer rather than on each recv.
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Reply reply;
    auto end = buffer_.find("\r\n\r\n") + 4;
    // end - 2 keeps the last header line's CRLF, so header() can find that line too.
    reply.head = buffer_.substr(0, end - 2);
    buffer_.erase(0, end);
    // In "HTTP/1.1 206 Partial Content", the status code is the three characters starting at
    // offset 9.
    reply.status = std::stoi(reply.head.substr(9, 3));
    // The "0" prefix makes a missing header parse as 0 instead of throwing, while "0" + "123"
    // still parses as 123.
    std::size_t length = head_only ? 0 : std::stoull("0" + reply.header("Content-Length"));
    while (buffer_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }

  // True when the server closed or reset the connection (and nothing more came).
  bool closed() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    // 0 means an orderly close and an error other than a timeout means a reset; EAGAIN after the
    // 5-second limit means the connection is still open and silent.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Returns false on close, error or timeout, which receive() turns into nullopt.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep concurrent runs and tests apart; any leftover from an earlier
    // run is removed first.
    home_ = fs::temp_directory_path() / ("quorvan-files-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    quorvan_ = home_ / "Quorvan";
    write_file(quorvan_ / "gallery/2024/05/photo one.jpg", "JPEGDATA");
    write_file(quorvan_ / "gallery/a.jpg", "A");
    write_file(quorvan_ / "chat-media/c1/voice.ogg", "OggS....");
    write_file(quorvan_ / "trace/pending-shell.jsonl", "{\"code\":\"not_found\"}\n");
    write_file(quorvan_ / "logs/shell.log", "secret log\n");
    write_file(quorvan_ / "top.txt", "top");
    write_file(quorvan_ / "gallery-evil/x.jpg", "evil");
    write_file(home_ / "outside/secret.txt", "secret");
    // The fixture sets up the cases to refuse: a link leading out of gallery/, a link that stays
    // inside the allowed folders, a link to a folder, and a FIFO with no writer.
    fs::create_symlink("../trace/pending-shell.jsonl", quorvan_ / "gallery/escape.jpg");
    fs::create_symlink("../../chat-media/c1/voice.ogg", quorvan_ / "gallery/2024/voice-link.ogg");
    fs::create_symlink(quorvan_ / "logs", quorvan_ / "gallery/logs-dir");
    ::mkfifo((quorvan_ / "gallery/pipe.mp4").c_str(), 0600);
    // 1 MiB plus 12345 bytes of reproducible noise from seed 7, large enough for reads and ranges
    // to cross the server's read chunks.
    big_.resize(1024 * 1024 + 12345);
    std::mt19937 random(7);
    for (auto& c : big_) c = static_cast<char>(random());
    write_file(quorvan_ / "gallery/clip.mp4", big_);

    config::LocalFileScope scope;
    scope.enabled = true;
    scope.allow = {"$LOCALDATA/Quorvan/gallery/**", "$LOCALDATA/Quorvan/chat-media/**"};
    // $LOCALDATA in the patterns is resolved against home_, so only home_/Quorvan/gallery and
    // chat-media are served.
    auto started = LocalFileServer::start(FileScope::from_config(scope, home_));
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override {
    // The server is stopped before its files are removed.
    server_.reset();
    fs::remove_all(home_);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // The request target of a file's address, as the page forms it.
  std::string target_of(const fs::path& path) const {
    std::string address = server_->address_of(path.string());
    return address.substr(address.find('/', std::string_view("http://").size()));
  }
  std::optional<Reply> request(const std::string& method, const std::string& target, const std::string& extra = "",
                               std::optional<std::string> host_header = {}) {
    // Each request uses a new connection and asks for it to be closed; passing an empty
    // host_header sends an empty Host value.
    Client client(server_->port());
    if (!client.connected()) return std::nullopt;
    client.send(method + " " + target + " HTTP/1.1\r\nHost: " + host_header.value_or(host()) + "\r\n" + extra +
                "Connection: close\r\n\r\n");
    // A HEAD reply carries Content-Length but no body, so only its head is read.
    return client.receive(method == "HEAD");
  }
  std::optional<Reply> get(const fs::path& path, const std::string& extra = "") {
    return request("GET", target_of(path), extra);
  }

  fs::path home_;
  fs::path quorvan_;
  std::string big_;
  std::unique_ptr<LocalFileServer> server_;
};

TEST_F(LocalFiles, AddressesCarryTheLoopbackPortAndARandomToken) {
  EXPECT_EQ(server_->token().size(), 43u);
  EXPECT_EQ(server_->token().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(new_access_token(), new_access_token());
  // The address is the token followed by the whole absolute path as one escaped component, with
  // slashes as %2F and the space as %20.
  EXPECT_EQ(server_->address_of("/a b/c.jpg"), "http://" + host() + "/" + server_->token() + "/%2Fa%20b%2Fc.jpg");
}

TEST_F(LocalFiles, ServeExactlyTheFilesBelowTheGalleryAndChatMediaFolders) {
  struct Case {
    std::string what;
    std::string target;
    int status;
    std::string body = {};
  };
  const std::string token = "/" + server_->token() + "/";
  const std::string q = quorvan_.string();
  // Only regular files strictly below an allowed folder, reached without any link, are served: a
  // link is refused even when it stays inside, and so are folders, siblings sharing the name
  // prefix, and ".." in any spelling. Wrong, shortened or missing tokens give 404 too, and a query
  // string is not part of the path.
  const std::vector<Case> cases = {
      {"a file at depth", target_of(quorvan_ / "gallery/2024/05/photo one.jpg"), 200, "JPEGDATA"},
      {"a file directly below", target_of(quorvan_ / "gallery/a.jpg"), 200, "A"},
      {"chat media", target_of(quorvan_ / "chat-media/c1/voice.ogg"), 200, "OggS...."},
      {"slashes not encoded", token + q + "/gallery/a.jpg", 200, "A"},
      {"a link, even one that stays inside", target_of(quorvan_ / "gallery/2024/voice-link.ogg"), 404},
      {"the folder itself", target_of(quorvan_ / "gallery"), 404},
      {"the folder with a slash", target_of(quorvan_ / "gallery/"), 404},
      {"a folder inside", target_of(quorvan_ / "gallery/2024"), 404},
      {"the Quorvan folder's own file", target_of(quorvan_ / "top.txt"), 404},
      {"the sibling trace", target_of(quorvan_ / "trace/pending-shell.jsonl"), 404},
      {"the sibling logs", target_of(quorvan_ / "logs/shell.log"), 404},
      {"a sibling sharing the prefix", target_of(quorvan_ / "gallery-evil/x.jpg"), 404},
      {"dot-dot out", target_of(quorvan_ / "gallery/../trace/pending-shell.jsonl"), 404},
      {"dot-dot written plainly", token + q + "/gallery/../logs/shell.log", 404},
      {"dot-dot escaped", token + "%2F" + http::percent_encode(q.substr(1)) + "%2Fgallery%2F%2E%2E%2Flogs%2Fshell.log",
       404},
      {"a link out of the folder", target_of(quorvan_ / "gallery/escape.jpg"), 404},
      {"a file through a linked folder", target_of(quorvan_ / "gallery/logs-dir/shell.log"), 404},
      {"anywhere else", target_of(home_ / "outside/secret.txt"), 404},
      {"a system file", target_of("/etc/passwd"), 404},
      {"missing", target_of(quorvan_ / "gallery/none.jpg"), 404},
      {"a pipe, without waiting on it", target_of(quorvan_ / "gallery/pipe.mp4"), 404},
      {"a relative path", token + "gallery%2Fa.jpg", 404},
      {"an escaped NUL", token + http::percent_encode(q) + "%2Fgallery%2Fa.jpg%00.png", 404},
      {"a broken escape", token + "%2", 404},
      {"a wrong token", "/" + std::string(43, 'A') + "/" + http::percent_encode(q + "/gallery/a.jpg"), 404},
      {"a token prefix", "/" + server_->token().substr(0, 20) + "/" + http::percent_encode(q + "/gallery/a.jpg"), 404},
      {"no token", "/" + http::percent_encode(q + "/gallery/a.jpg"), 404},
      {"a query is not part of the path", target_of(quorvan_ / "gallery/a.jpg") + "?x=1", 200, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.target);
    auto reply = request("GET", c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply->body, c.body);
    } else {
      // Refusals must not leak content: both files outside the scope contain "secret".
      EXPECT_EQ(reply->body.find("secret"), std::string::npos);
    }
  }
}

TEST_F(LocalFiles, RefuseAnyHostButTheLoopbackAddressAndPort) {
  const std::string target = target_of(quorvan_ / "gallery/a.jpg");
  const std::string port = std::to_string(server_->port());
  for (const std::string& bad :
       std::vector<std::string>{"localhost:" + port, "127.0.0.1", "127.0.0.1:" + port + ".evil.example",
                                "evil.example:" + port, "127.0.0.2:" + port, std::string()}) {
    SCOPED_TRACE(bad);
    auto reply = request("GET", target, "", bad);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
  }
  // No Host header at all, and two of them.
  Client none(server_->port());
  // No Host and a repeated Host both get 403; single() cannot settle on a value in either case.
  none.send("GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(none.receive()->status, 403);
  Client two(server_->port());
  two.send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(two.receive()->status, 403);
}

TEST_F(LocalFiles, AnswerOnlyGetAndHead) {
  const std::string target = target_of(quorvan_ / "gallery/a.jpg");
  for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    SCOPED_TRACE(method);
    auto reply = request(method, target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 405);
    EXPECT_EQ(reply->header("Allow"), "GET, HEAD");
  }
  // HEAD reports the full length and type of the file, and its Accept-Ranges, without sending the
  // bytes.
  auto head = request("HEAD", target_of(quorvan_ / "gallery/clip.mp4"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(big_.size()));
  EXPECT_EQ(head->header("Content-Type"), "video/mp4");
  EXPECT_EQ(head->header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(head->body.empty());
  // A refused HEAD has no body either, so the connection can carry the next request.
  Client client(server_->port());
  // Both requests are sent at once. If the 404 carried a body, the next receive would read it as
  // the head of the GET reply.
  client.send("HEAD " + target_of(quorvan_ / "trace/pending-shell.jsonl") + " HTTP/1.1\r\nHost: " + host() +
              "\r\n\r\nGET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  auto refused = client.receive(true);
  auto next = client.receive();
  ASSERT_TRUE(refused && next);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "A");
  // A request with a body is refused rather than half-read.
  auto with_body = request("GET", target, "Content-Length: 5\r\n");
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->status, 400);
}

TEST_F(LocalFiles, AnswerRangesWithTheirPartAndRefuseRangesPastTheEnd) {
  const auto clip = quorvan_ / "gallery/clip.mp4";
  const std::uint64_t size = big_.size();
  auto first = get(clip, "Range: bytes=0-3\r\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 206);
  EXPECT_EQ(first->header("Content-Range"), "bytes 0-3/" + std::to_string(size));
  EXPECT_EQ(first->body, big_.substr(0, 4));

  // Across the server's read chunks.
  auto middle = get(clip, "Range: bytes=131000-400000\r\n");
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->status, 206);
  EXPECT_EQ(middle->body, big_.substr(131000, 400000 - 131000 + 1));

  auto tail = get(clip, "Range: bytes=-10\r\n");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->header("Content-Range"),
            "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
  EXPECT_EQ(tail->body, big_.substr(size - 10));

  auto past = get(clip, "Range: bytes=" + std::to_string(size) + "-\r\n");
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);
  EXPECT_EQ(past->header("Content-Range"), "bytes */" + std::to_string(size));

  auto whole = get(clip);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, big_);
}

TEST_F(LocalFiles, KeepTheConnectionForTheNextRequestAndCloseOnRequest) {
  Client client(server_->port());
  const std::string target = target_of(quorvan_ / "gallery/clip.mp4");
  // Two requests sent at once: both answered in order on the one connection.
  client.send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nRange: bytes=0-0\r\n\r\n" + "GET " + target +
              " HTTP/1.1\r\nHost: " + host() + "\r\nRange: bytes=1-1\r\n\r\n");
  auto one = client.receive();
  auto two = client.receive();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->body, big_.substr(0, 1));
  EXPECT_EQ(two->body, big_.substr(1, 1));
  client.send("HEAD " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  auto last = client.receive(true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->header("Connection"), "close");
  // After Connection: close, the server both says so and shuts the socket.
  EXPECT_TRUE(client.closed());
}

// A process started meanwhile (the engine's web processes, say) must inherit neither the
// listening socket nor a connection: every socket of this process is close-on-exec.
TEST_F(LocalFiles, NoSocketOfTheServerIsInheritedByAStartedProcess) {
  Client client(server_->port());
  ASSERT_TRUE(client.connected());
  const std::string target = target_of(quorvan_ / "gallery/clip.mp4");
  client.send("HEAD " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_TRUE(client.receive(true)) << "the connection has been accepted";
  int sockets = 0;
  // Every socket descriptor of this process is checked, the test client's included.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string link = fs::read_symlink(entry.path(), ec).string();
    if (ec || !link.starts_with("socket:")) continue;
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the directory's own descriptor, gone by now
    ++sockets;
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "descriptor " << fd << " (" << link << ") would be inherited";
  }
  // At least the listener, the accepted connection and the client.
  EXPECT_GE(sockets, 3) << "the listener, the accepted connection and the client";
}

TEST_F(LocalFiles, RefuseMalformedAndOversizedHeads) {
  Client garbage(server_->port());
  garbage.send("HELLO\r\n\r\n");
  // A malformed head gets 400, and the connection is not kept.
  EXPECT_EQ(garbage.receive()->status, 400);
  EXPECT_TRUE(garbage.closed());

  Client huge(server_->port());
  // The head never ends, so the server must answer 431 once it has seen more than kMaxHeadSize
  // bytes.
  huge.send("GET / HTTP/1.1\r\nX: " + std::string(http::kMaxHeadSize + 10, 'a'));
  auto reply = huge.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 431);
}

TEST_F(LocalFiles, StopEndsOpenConnectionsAtOnce) {
  // One connection served and now waiting for its next request, one in the middle of a head.
  Client idle(server_->port());
  idle.send("HEAD " + target_of(quorvan_ / "gallery/a.jpg") + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  ASSERT_TRUE(idle.receive(true));
  Client partial(server_->port());
  partial.send("GET / HTTP/1.1\r\n");  // a head that never ends
  auto started = std::chrono::steady_clock::now();
  // Stopping must not wait for the idle keep-alive connection or for the head that never ends.
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_TRUE(idle.closed());
  // After stop, the port no longer accepts connections.
  EXPECT_FALSE(Client(server_->port()).connected());
}

// A folder below gallery/ swapped for a link out of it, again and again, while the page's address
// for a file in that folder is asked for: the server must never answer with the file outside.
TEST_F(LocalFiles, AFolderSwappedForALinkNeverLeadsOutside) {
  write_file(quorvan_ / "gallery/album/photo.jpg", "inside");
  write_file(home_ / "outside/photo.jpg", "secret");
  fs::create_symlink(home_ / "outside", quorvan_ / "gallery/swap");
  const fs::path album = quorvan_ / "gallery/album";
  const fs::path swap = quorvan_ / "gallery/swap";

  // The swapping runs in a process of its own, as an attacker's would, until it is stopped.
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // The child loops until it is killed and never returns into the test framework.
    for (;;) ::syscall(SYS_renameat2, AT_FDCWD, album.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  }
  // The destructor kills and reaps the child even when an ASSERT leaves the test early.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } reap{swapper};

  const std::string target = target_of(album / "photo.jpg");
  int inside = 0;
  int outside = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  // The loop runs up to 4000 requests or 8 seconds, whichever comes first.
  for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < until; ++i) {
    auto reply = request("GET", target);
    ASSERT_TRUE(reply);
    if (reply->body == "inside") ++inside;
    if (reply->body == "secret") ++outside;
  }
  EXPECT_EQ(outside, 0) << "served the file outside " << outside << " times (inside " << inside << " times)";
  // The test also requires that the real folder was read at least once, which shows the check ran
  // against an actual race.
  EXPECT_GT(inside, 0) << "the race never let the real folder be read";
}

TEST(FileScopeRules, ConfiguredPatternsBecomeFoldersAndOthersAllowNothing) {
  config::LocalFileScope scope;
  scope.enabled = true;
  scope.allow = {"$LOCALDATA/Quorvan/gallery/**",
                 "$LOCALDATA/Quorvan/chat-media/**",
                 "/etc/**",
                 "$LOCALDATA/../x/**",
                 "$LOCALDATA/Quorvan/*.jpg",
                 "$LOCALDATA/**"};
  auto roots = FileScope::from_config(scope, "/home/u/.local/share").roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], "/home/u/.local/share/Quorvan/gallery");
  EXPECT_EQ(roots[1], "/home/u/.local/share/Quorvan/chat-media");
  // A disabled scope has no roots at all.
  scope.enabled = false;
  EXPECT_TRUE(FileScope::from_config(scope, "/home/u/.local/share").roots().empty());
}

// The two ways of walking below a folder answer alike, whether or not the kernel offers its own.
TEST(FileScopeRules, BothWalksOpenOnlyRegularFilesBelowTheFolderWithoutLinks) {
  const fs::path top = fs::temp_directory_path() / ("quorvan-walk-" + std::to_string(::getpid()));
  fs::remove_all(top);
  const fs::path gallery = top / "Quorvan/gallery";
  write_file(gallery / "2024/a.jpg", "a");
  write_file(top / "Quorvan/trace/t.txt", "secret");
  fs::create_symlink("a.jpg", gallery / "2024/link.jpg");
  // Links to a file, to a folder inside, and to a folder outside must all be refused by both
  // walks.
  fs::create_symlink("2024", gallery / "linked-folder");
  fs::create_symlink(top / "Quorvan/trace", gallery / "out");
  // The folder's own path may hold a link: only what lies below it is walked strictly.
  fs::create_symlink(top / "Quorvan", top / "data-link");

  config::LocalFileScope config;
  config.enabled = true;
  config.allow = {"$LOCALDATA/Quorvan/gallery/**"};
  const FileScope scope = FileScope::from_config(config, top);
  // This root has a link in its own path; only the components below the root must be free of
  // links.
  const FileScope through_link({top / "data-link/gallery"});
  const std::string g = gallery.string();
  struct Case {
    std::string path;
    bool served;
  };
  // ".", "//" and a ".." that comes back inside are served; a trailing slash on a file, a folder,
  // and "2024/.." (which is gallery itself) are refused.
  const std::vector<Case> cases = {
      {g + "/2024/a.jpg", true},
      {g + "/2024/./a.jpg", true},
      {g + "//2024/a.jpg", true},
      {g + "/2024/../2024/a.jpg", true},
      {g + "/2024/link.jpg", false},
      {g + "/linked-folder/a.jpg", false},
      {g + "/out/t.txt", false},
      {g + "/../trace/t.txt", false},
      {g + "/2024/../../trace/t.txt", false},
      {g + "/2024", false},
      {g + "/2024/", false},
      {g + "/2024/a.jpg/", false},
      {g + "/2024/..", false},
      {g + "/missing.jpg", false},
  };
  for (auto walk : {platform::ReadOnlyFile::Walk::Kernel, platform::ReadOnlyFile::Walk::Components}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (walk == platform::ReadOnlyFile::Walk::Kernel ? " (kernel)" : " (by hand)"));
      auto file = scope.open(c.path, walk);
      EXPECT_EQ(file.has_value(), c.served) << (file ? "" : file.error());
      if (!file) {
        // Every refusal reports one of exactly two reasons.
        EXPECT_TRUE(file.error() == "not found" || file.error() == "outside the local file scope");
      }
    }
    EXPECT_TRUE(through_link.open((top / "data-link/gallery/2024/a.jpg").string(), walk));
    // The folder named by its resolved path is the same folder.
    EXPECT_TRUE(through_link.open(g + "/2024/a.jpg", walk));
  }
  fs::remove_all(top);
}

TEST(FileScopeRules, BelowMeansAtLeastOneMoreComponent) {
  // The check works component by component: "/a/gallery-evil" shares the string prefix but is a
  // different component, and a trailing slash adds no component.
  EXPECT_TRUE(strictly_below("/a/gallery", "/a/gallery/x"));
  EXPECT_TRUE(strictly_below("/a/gallery", "/a/gallery/x/y"));
  EXPECT_FALSE(strictly_below("/a/gallery", "/a/gallery"));
  EXPECT_FALSE(strictly_below("/a/gallery", "/a/gallery/"));
  EXPECT_FALSE(strictly_below("/a/gallery", "/a/gallery-evil/x"));
  EXPECT_FALSE(strictly_below("/a/gallery", "/a"));
}

}  // namespace
}  // namespace quorvan::framework
