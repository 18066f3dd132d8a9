#pragma once
// Serves the page's local files over loopback HTTP. The browser engine loads images from a custom
// scheme but plays audio and video only from http(s), so every local file the page shows comes
// from http://127.0.0.1:<port>/<token>/<percent-encoded absolute path>.
//
// Only this program's page should read through it, though any local process can connect: every
// address carries a random token made for this run, the Host header must name exactly the
// loopback address and port (so a web page reaching it by a rebound DNS name is refused), only
// GET and HEAD are answered, and every file is opened below its folder of the local file scope
// without following a link and served from that descriptor (FileScope::open).
#include "framework/file-scope.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvan::framework {

class LocalFileServer {
 public:
  // Listens on 127.0.0.1 at a free port with a fresh token; the server owns its threads until
  // stop() or destruction.
  [[nodiscard]] static Result<std::unique_ptr<LocalFileServer>> start(FileScope scope);
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  // Closes the listener and every connection and joins the threads. Idempotent; call it from a
  // thread that is not the server's own.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>": the one origin of every local file address.
  std::string origin() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/<token>/": a file's address is this followed by its percent-encoded
  // absolute path.
  std::string base_address() const;
  std::string address_of(std::string_view absolute_path) const;

  struct Impl;

 private:
  explicit LocalFileServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes in URL-safe base64 without padding (43 characters).
std::string new_access_token();

}  // namespace quorvan::framework
