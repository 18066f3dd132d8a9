#pragma once
// TCP sockets that no process started by the program inherits. Asio opens and accepts sockets
// without asking for that, so the program makes its sockets here and hands them to Asio.
#include <asio/ip/tcp.hpp>

namespace quorvan::platform {

using SocketHandle = asio::ip::tcp::socket::native_handle_type;

// A new stream socket of `protocol`, not inherited; on failure `error` is set and the handle is
// not a socket.
SocketHandle open_private_socket(const asio::ip::tcp& protocol, asio::error_code& error);

// Takes one waiting connection from the non-blocking listening socket `listening`; the new socket
// is not inherited either. On failure (none waiting included) `error` is set.
SocketHandle accept_private(SocketHandle listening, asio::error_code& error);

// Closes a socket that nobody took over.
void close_socket(SocketHandle socket);

}  // namespace quorvan::platform
