/*
 * Creates and accepts TCP sockets with close-on-exec set in the very call that makes them, and
 * turns a negative result into an error_code from errno.
 */
#include "platform/private-socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorvan::platform {
namespace {

SocketHandle checked(int fd, asio::error_code& error) {
  error = fd < 0 ? asio::error_code(errno, asio::error::get_system_category()) : asio::error_code();
  return fd;
}

}  // namespace

SocketHandle open_private_socket(const asio::ip::tcp& protocol, asio::error_code& error) {
  return checked(::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol()), error);
}

SocketHandle accept_private(SocketHandle listening, asio::error_code& error) {
  int fd;
  // A signal interrupting the accept is retried; any other failure is returned.
  while ((fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
  }
  return checked(fd, error);
}

void close_socket(SocketHandle socket) {
  if (socket >= 0) ::close(socket);
}

}  // namespace quorvan::platform
