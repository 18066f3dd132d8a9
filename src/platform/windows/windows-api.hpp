#pragma once
// The Windows API for the platform layer. Asio's socket headers come first: they bring in
// winsock2.h, which must precede windows.h.
#include <asio/detail/socket_types.hpp>

#include <windows.h>
