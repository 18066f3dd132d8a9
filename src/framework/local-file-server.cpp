#include "framework/local-file-server.hpp"

#include "framework/http-message.hpp"
#include "platform/private-socket.hpp"
#include "platform/read-only-file.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace quorvan::framework {
namespace {

using asio::ip::tcp;
using runtime::Task;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr std::size_t kChunk = std::size_t{128} * 1024;
// How long a connection may wait for the next request head before it is closed.
constexpr auto kIdleTimeout = 30s;
// More connections than a page ever opens; later ones are closed at once.
constexpr std::size_t kMaxConnections = 64;
constexpr unsigned kNetworkThreads = 2;
constexpr unsigned kFileThreads = 2;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Both contexts can be emptied on stop, so every connection (its task, its socket) ends then and
// not only when the server object goes away. Shutting down destroys the waiting work but keeps the
// services, which the sockets' and the pool's own destructors still use; doing it twice is harmless.
struct NetworkContext : asio::io_context {
  using asio::io_context::io_context;
  void end() { shutdown(); }
};

struct FileThreads : asio::thread_pool {
  using asio::thread_pool::thread_pool;
  void end() {
    stop();
    join();
    shutdown();
  }
};

// Runs `work` on the file threads, where waiting for the disk stalls no connection, and resumes
// the calling task on its own executor with the result. Nothing with a destructor is a temporary
// of the co_await expression: g++ 12 may destroy such temporaries twice.
template <class T, class Work>
Task<T> on_file_thread(asio::thread_pool& pool, Work& work) {
  runtime::Executor home = co_await asio::this_coro::executor;
  asio::thread_pool* target = &pool;
  runtime::Executor* back = &home;
  Work* job = &work;
  T result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [target, back, job](auto handler) {
        asio::post(*target, [home = *back, handler = std::move(handler), job]() mutable {
          T done = (*job)();
          asio::post(home, [handler = std::move(handler), done = std::move(done)]() mutable {
            std::move(handler)(std::move(done));
          });
        });
      },
      asio::use_awaitable);
  co_return result;
}

struct OpenedFile {
  std::string name;  // the last component, for the content type
  platform::ReadOnlyFile file;
};

// Only the token's length may show in the time a comparison takes.
bool token_matches(std::string_view given, const std::string& token) {
  return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

struct LocalFileServer::Impl {
  FileScope scope;
  std::string token;
  std::uint16_t port = 0;
  std::string host;  // "127.0.0.1:<port>", the only Host accepted

  // Declared before the io_context: tasks destroyed with it still touch them.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopped{false};
  NetworkContext io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  FileThreads files{kFileThreads};
  std::vector<std::thread> threads;

  Task<void> accept_loop();
  Task<void> serve(tcp::socket socket);
  Task<bool> answer(tcp::socket& socket, std::string_view head);
  std::optional<std::string> requested_path(std::string_view target) const;
  Result<OpenedFile> open(const std::string& path) const;
};

namespace {

Task<bool> send(tcp::socket& socket, const char* data, std::size_t size) {
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(data, size), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

enum class Body { Send, Omit };

// A short plain-text answer (its body left out for HEAD). True when the connection stays open for
// the next request.
Task<bool> send_status(tcp::socket& socket, int status, bool keep_alive, Body body_kind = Body::Send,
                       const Headers* extra = nullptr) {
  const std::string body = std::string(http::reason_phrase(status)) + "\n";
  Headers headers = {{"Content-Type", "text/plain; charset=utf-8"},
                     {"Content-Length", std::to_string(body.size())},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Connection", keep_alive ? "keep-alive" : "close"}};
  if (extra != nullptr) headers.insert(headers.end(), extra->begin(), extra->end());
  std::string message = http::response_head(status, headers);
  if (body_kind == Body::Send) message += body;
  const bool sent = co_await send(socket, message.data(), message.size());
  co_return sent&& keep_alive;
}

}  // namespace

Task<void> LocalFileServer::Impl::accept_loop() {
  for (;;) {
    asio::error_code ec;
    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    // Accepted here rather than by Asio, so that the page's web processes never inherit it.
    const platform::SocketHandle accepted = platform::accept_private(acceptor.native_handle(), ec);
    if (ec) continue;  // a connection that failed before we took it
    tcp::socket socket(io);
    socket.assign(tcp::v4(), accepted, ec);
    if (ec) {
      platform::close_socket(accepted);
      continue;
    }
    if (connections.load() >= kMaxConnections) continue;  // the socket closes as it goes out of scope
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

Task<void> LocalFileServer::Impl::serve(tcp::socket socket) {
  connections.fetch_add(1);
  struct Release {
    std::atomic<std::size_t>& count;
    ~Release() { count.fetch_sub(1); }
  } release{connections};

  std::string buffer;  // may already hold the start of the next request
  for (;;) {
    asio::steady_timer idle(socket.get_executor());
    idle.expires_after(kIdleTimeout);
    asio::error_code ec;
    auto outcome = co_await (asio::async_read_until(socket, asio::dynamic_buffer(buffer, http::kMaxHeadSize),
                                                    "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec)) ||
                             idle.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) co_return;  // idle too long
    if (ec) {
      // A head that does not end within the limit is refused; any other error ends the connection.
      if (ec == asio::error::not_found) co_await send_status(socket, 431, false);
      co_return;
    }
    const std::size_t length = std::get<0>(outcome);
    const std::string head = buffer.substr(0, length);
    buffer.erase(0, length);
    if (!co_await answer(socket, head)) co_return;
  }
}

std::optional<std::string> LocalFileServer::Impl::requested_path(std::string_view target) const {
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with('/')) return std::nullopt;
  target.remove_prefix(1);
  auto slash = target.find('/');
  if (slash == std::string_view::npos || !token_matches(target.substr(0, slash), token)) return std::nullopt;
  auto path = http::percent_decode(target.substr(slash + 1));
  if (!path || !path->starts_with('/')) return std::nullopt;
  return path;
}

Result<OpenedFile> LocalFileServer::Impl::open(const std::string& path) const {
  auto file = scope.open(path);
  if (!file) return fail(file.error());
  // The page's paths are UTF-8 with '/' between parts on every system; the name is the last part.
  return OpenedFile{path.substr(path.rfind('/') + 1), std::move(*file)};
}

Task<bool> LocalFileServer::Impl::answer(tcp::socket& socket, std::string_view head) {
  auto request = http::parse_request_head(head);
  if (!request) co_return co_await send_status(socket, 400, false);
  // A request body cannot be skipped safely without reading it; none is expected.
  auto length = request->all("Content-Length");
  if (!request->all("Transfer-Encoding").empty() || length.size() > 1 || (length.size() == 1 && length[0] != "0")) {
    co_return co_await send_status(socket, 400, false);
  }
  const bool keep = request->keep_alive();
  const bool head_only = request->method == "HEAD";
  const Body body = head_only ? Body::Omit : Body::Send;
  const auto given_host = request->single("Host");
  if (!given_host || *given_host != host) co_return co_await send_status(socket, 403, keep, body);
  if (request->method != "GET" && !head_only) {
    const Headers allow = {{"Allow", "GET, HEAD"}};
    co_return co_await send_status(socket, 405, keep, body, &allow);
  }
  auto path = requested_path(request->target);
  if (!path) co_return co_await send_status(socket, 404, keep, body);

  auto open_it = [this, &path] { return open(*path); };
  Result<OpenedFile> opened = co_await on_file_thread<Result<OpenedFile>>(files, open_it);
  if (!opened) co_return co_await send_status(socket, 404, keep, body);
  const std::uint64_t size = opened->file.size();

  const auto range = http::parse_range(request->single("Range"), size);
  if (range.kind == http::RangeKind::Unsatisfiable) {
    const Headers unsatisfiable = {{"Content-Range", "bytes */" + std::to_string(size)}};
    co_return co_await send_status(socket, 416, keep, body, &unsatisfiable);
  }
  const bool part = range.kind == http::RangeKind::Part;
  const std::uint64_t first = part ? range.range.first : 0;
  const std::uint64_t count = part ? range.range.length() : size;

  Headers headers = {{"Content-Type", std::string(http::content_type_for(opened->name))},
                     {"Content-Length", std::to_string(count)},
                     {"Accept-Ranges", "bytes"},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Connection", keep ? "keep-alive" : "close"}};
  if (part) {
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                              std::to_string(range.range.last) + "/" + std::to_string(size));
  }
  const std::string response = http::response_head(part ? 206 : 200, headers);
  if (!co_await send(socket, response.data(), response.size())) co_return false;
  if (head_only) co_return keep;

  const platform::ReadOnlyFile& file = opened->file;
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk)));
  std::uint64_t offset = first;
  std::uint64_t left = count;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    auto read_it = [&file, &chunk, offset, want] { return file.read_at(offset, {chunk.data(), want}); };
    Result<std::size_t> got = co_await on_file_thread<Result<std::size_t>>(files, read_it);
    // A file that shrank or failed cannot give the promised length: end the connection.
    if (!got || *got == 0) co_return false;
    if (!co_await send(socket, chunk.data(), *got)) co_return false;
    offset += *got;
    left -= *got;
  }
  co_return keep;
}

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(FileScope scope) {
  auto impl = std::make_unique<Impl>();
  impl->scope = std::move(scope);
  impl->token = new_access_token();
  asio::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  // Never inherited: a web process holding it would keep the port bound and could take requests.
  const platform::SocketHandle listening = platform::open_private_socket(loopback.protocol(), ec);
  if (!ec) {
    impl->acceptor.assign(loopback.protocol(), listening, ec);
    if (ec) platform::close_socket(listening);
  }
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (!ec) impl->acceptor.bind(loopback, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot serve local files: " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return fail("cannot serve local files: " + ec.message());
  impl->host = "127.0.0.1:" + std::to_string(impl->port);

  Impl* raw = impl.get();
  asio::co_spawn(raw->io, raw->accept_loop(), asio::detached);
  for (unsigned i = 0; i < kNetworkThreads; ++i) raw->threads.emplace_back([raw] { raw->io.run(); });
  return std::unique_ptr<LocalFileServer>(new LocalFileServer(std::move(impl)));
}

LocalFileServer::LocalFileServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalFileServer::~LocalFileServer() { stop(); }

void LocalFileServer::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->work.reset();
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // A read under way finishes first. Tasks waiting on the file threads own sockets of the
  // network context, so they go before it.
  impl_->files.end();
  asio::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->io.end();
}

std::uint16_t LocalFileServer::port() const { return impl_->port; }

const std::string& LocalFileServer::token() const { return impl_->token; }

std::string LocalFileServer::origin() const { return "http://" + impl_->host; }

std::string LocalFileServer::base_address() const { return origin() + "/" + impl_->token + "/"; }

std::string LocalFileServer::address_of(std::string_view absolute_path) const {
  return base_address() + http::percent_encode(absolute_path);
}

std::string new_access_token() {
  // Safe to call more than once and from any thread; the random source works even if it fails.
  if (sodium_init() < 0) {
    // randombytes_buf still draws from the system's source without the library's set-up.
  }
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(text.data());
}

}  // namespace quorvan::framework
