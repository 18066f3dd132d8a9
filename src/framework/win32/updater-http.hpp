#pragma once
// The updater's HTTP on Windows, over WinHTTP: the system's TLS, certificate store and proxy
// settings. Each transfer runs on a thread of its own.
#include "framework/updater.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorvan::framework {

struct WinHttpOptions {
  std::string user_agent;
  // A PEM file of certificate authorities that the server's chain must end in, in place of the
  // system's store (tests only). Every other check of the chain and the host name stays.
  std::optional<std::string> ca_file;
};

std::shared_ptr<UpdateHttp> make_winhttp_http(WinHttpOptions options);

}  // namespace quorvan::framework
