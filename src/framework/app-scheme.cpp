/*
 * Answers app-scheme requests from the embedded page, fills the content policy's local-file
 * placeholder, and tests addresses for the app origin. A request passes the host check, the path
 * trim and the asset lookup in that order, and the first step that fails yields a plain-text 404
 * or 500. The host and scheme checks share one comparison that ignores ASCII case.
 */
#include "framework/app-scheme.hpp"

#include "config/app-config.hpp"
#include "config/embedded-page.hpp"

#include <algorithm>
#include <cctype>

namespace quorvan::framework {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Text is served as UTF-8 so that the engine never guesses another encoding.
std::string content_type_for(std::string_view mime) {
  // An empty mime becomes application/octet-stream with no charset; "text/html" becomes
  // "text/html; charset=utf-8", while "text/html; charset=latin1" stays as it is.
  std::string type(mime.empty() ? "application/octet-stream" : mime);
  bool textual = type.starts_with("text/") || type == "application/javascript" || type == "application/json" ||
                 type == "image/svg+xml";
  if (textual && type.find("charset") == std::string::npos) type += "; charset=utf-8";
  return type;
}

SchemeResponse error_response(int status, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back("Content-Type", r.content_type);
  r.body = std::move(text);
  return r;
}

}  // namespace

SchemeResponse answer_app_request(const config::EmbeddedPage& page, std::string_view base_policy, std::string_view host,
                                  std::string_view path) {
  if (!equals_ignoring_case(host, kAppHost)) return error_response(404, "not found");
  // The engine may hand over a query or fragment with the path; they never name a file.
  path = path.substr(0, path.find_first_of("?#"));
  const config::EmbeddedAsset* asset = page.find(path);
  if (asset == nullptr) return error_response(404, "not found");
  auto body = page.content(*asset);
  if (!body) return error_response(500, body.error());

  SchemeResponse r;
  r.content_type = content_type_for(asset->mime_type);
  r.headers.emplace_back("Content-Type", r.content_type);
  // The Content-Security-Policy header is added only when the page yields a policy for this asset;
  // otherwise only Content-Type is sent.
  if (auto policy = page.policy_for(*asset, base_policy)) {
    r.headers.emplace_back("Content-Security-Policy", std::move(*policy));
  }
  r.body = std::move(*body);
  return r;
}

std::string with_local_file_origin(std::string_view policy, std::string_view origin) {
  const std::string_view placeholder = config::kLocalFileOrigin;
  const auto separator = [](char c) { return c == ' ' || c == '\t' || c == ';'; };
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = policy.find(placeholder, from);
    if (at == std::string_view::npos) break;
    const std::size_t end = at + placeholder.size();
    // A match counts only when it is bounded by the string's ends or by a blank, tab or semicolon.
    // A longer source that merely contains the placeholder is copied through unchanged.
    const bool whole = (at == 0 || separator(policy[at - 1])) && (end == policy.size() || separator(policy[end]));
    out.append(policy.substr(from, at - from));
    if (!whole) {
      out.append(placeholder);
    } else if (!origin.empty()) {
      out.append(origin);
    } else if (!out.empty() && (out.back() == ' ' || out.back() == '\t')) {
      out.pop_back();  // the source goes with the blank before it
    }
    from = end;
  }
  out.append(policy.substr(from));
  return out;
}

bool is_app_origin(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || !equals_ignoring_case(uri.substr(0, colon), kAppScheme)) return false;
  auto rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto host_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, host_end);
  return equals_ignoring_case(authority, kAppHost);
}

}  // namespace quorvan::framework
