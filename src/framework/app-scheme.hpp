#pragma once
// The app scheme's answers, independent of the browser engine: a request for quorvan://app/<path>
// becomes a status, headers and the decompressed body of the embedded file.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::config {
class EmbeddedPage;
}

namespace quorvan::framework {

inline constexpr std::string_view kAppScheme = "quorvan";
inline constexpr std::string_view kAppHost = "app";
// The origin every frame of the window must stay on.
inline constexpr std::string_view kAppOrigin = "quorvan://app";

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::string body;
};

// host and path as the engine reports them (path still percent-encoded).
SchemeResponse answer_app_request(const config::EmbeddedPage& page, std::string_view base_policy, std::string_view host,
                                  std::string_view path);

// The configured policy with every source that stands for the local-file origin
// (config::kLocalFileOrigin) replaced by `origin`, such as "http://127.0.0.1:40123", or left out
// when `origin` is empty because no local files are served.
std::string with_local_file_origin(std::string_view policy, std::string_view origin);

// True for an address on the app's own origin (scheme and host compared without case).
bool is_app_origin(std::string_view uri);

}  // namespace quorvan::framework
