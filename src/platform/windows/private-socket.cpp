/*
 * Opens, accepts and closes TCP sockets whose handles child processes do not inherit, and reports
 * each failure through the caller's asio error_code.
 */
#include "platform/private-socket.hpp"

#include "platform/windows/windows-api.hpp"

namespace quorvan::platform {
namespace {

// Sets error from the Winsock error only on INVALID_SOCKET, clears it otherwise, and passes the
// socket through unchanged.
SocketHandle checked(SOCKET socket, asio::error_code& error) {
  error = socket == INVALID_SOCKET ? asio::error_code(::WSAGetLastError(), asio::error::get_system_category())
                                   : asio::error_code();
  return socket;
}

}  // namespace

SocketHandle open_private_socket(const asio::ip::tcp& protocol, asio::error_code& error) {
  // Overlapped so asio can drive it, and not inheritable, so children started later never hold it
  // open.
  return checked(::WSASocketW(protocol.family(), SOCK_STREAM, protocol.protocol(), nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT),
                 error);
}

SocketHandle accept_private(SocketHandle listening, asio::error_code& error) {
  const SOCKET socket = checked(::accept(listening, nullptr, nullptr), error);
  // The accepted socket takes the listening one's properties; said once more, for certain.
  if (socket != INVALID_SOCKET) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  }
  return socket;
}

void close_socket(SocketHandle socket) {
  if (socket != INVALID_SOCKET) ::closesocket(socket);
}

}  // namespace quorvan::platform
