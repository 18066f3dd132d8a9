#pragma once
// The updater's HTTPS over libcurl, each transfer on a thread of its own, within the request's
// bounds of size and time.
#include "framework/updater.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorvan::framework {

struct CurlHttpOptions {
  std::string user_agent;
  // Trusted certificates instead of the system's store (tests only).
  std::optional<std::string> ca_file;
};

std::shared_ptr<UpdateHttp> make_curl_http(CurlHttpOptions options);

}  // namespace quorvan::framework
