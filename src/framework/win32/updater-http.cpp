#include "framework/win32/updater-http.hpp"

#include "framework/transfer-bounds.hpp"
#include "framework/win32/server-trust.hpp"
#include "platform/os-error.hpp"
#include "platform/windows/wide-text.hpp"
#include "platform/windows/windows-api.hpp"
#include "runtime/blocking-jobs.hpp"

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace quorvan::framework {
namespace {

// A connect that takes longer than this, or a transfer that moves no byte for this long, is
// given up: a server that accepts and then never answers must not stop every later check.
constexpr int kConnectMilliseconds = 30'000;
constexpr int kStalledMilliseconds = 60'000;
constexpr DWORD kMaxRedirects = 10;

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

struct HandleCloser {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, HandleCloser>;

// The commonest WinHTTP errors, for a winhttp.dll that carries no texts of its own (wine's).
std::string fallback_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "The redirection failed";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The host name in the certificate is invalid or does not match";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "The certificate authority is invalid or incorrect";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    default: return "WinHTTP error";
  }
}

// WinHTTP's own errors (12000 and up) have their texts in winhttp.dll, not in the system's table.
std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                         ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    std::string narrow = message.empty() ? fallback_text(code) : platform::narrow(message);
    return narrow + " (os error " + std::to_string(code) + ")";
  }
  return platform::os_error_text(static_cast<int>(code));
}

// The session: the system's proxy settings where the system can give them (Windows 8.1 on), the
// configured proxy otherwise.
Internet open_session(const std::wstring& user_agent) {
  Internet session(::WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(::WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  return session;
}

// The host of the address that answered: the one asked, or where a redirect led.
std::wstring answering_host(HINTERNET request, const std::wstring& asked) {
  DWORD size = 0;
  ::WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  if (size == 0) return asked;
  std::wstring url(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return asked;
  url.resize(size / sizeof(wchar_t));
  while (!url.empty() && url.back() == L'\0') url.pop_back();
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || parts.lpszHostName == nullptr) {
    return asked;
  }
  return std::wstring(parts.lpszHostName, parts.dwHostNameLength);
}

class Failure {
 public:
  explicit Failure(std::string url) : url_(std::move(url)) {}
  auto operator()(const std::string& reason) const { return fail("the request to " + url_ + " failed: " + reason); }
  auto last_error() const { return (*this)(winhttp_error_text(::GetLastError())); }

 private:
  std::string url_;
};

// A WinHTTP time-out in milliseconds: `usual`, or less when the transfer has less time left
// (at least 1, since 0 means "wait for ever").
int timeout_within(int usual, const TransferBounds& bounds) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(bounds.remaining()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, usual));
}

// The answer's Content-Length, when it has one that is a number.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  const std::string narrow = platform::narrow(std::wstring(text, size / sizeof(wchar_t)));
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), length);
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return length;
}

Result<HttpAnswer> perform(const WinHttpOptions& options, HCERTSTORE authorities, const runtime::BlockingJobs& jobs,
                           const HttpRequest& http_request) {
  const std::string& url = http_request.url;
  const Failure failed(url);
  TransferBounds bounds(http_request);
  std::wstring wide_url = platform::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
    return failed.last_error();
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return failed("not an https address");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  Internet session = open_session(platform::widen(options.user_agent));
  if (!session) return failed.last_error();
  // No single step may outlast the whole transfer's time.
  ::WinHttpSetTimeouts(session.get(), 0, timeout_within(kConnectMilliseconds, bounds),
                       timeout_within(kStalledMilliseconds, bounds), timeout_within(kStalledMilliseconds, bounds));
  // Never from https down to plain http.
  DWORD redirect_policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  ::WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect_policy, sizeof redirect_policy);
  DWORD redirects = kMaxRedirects;
  ::WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);

  Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return failed.last_error();
  Internet request(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!request) return failed.last_error();
  // The answer's headers, however slowly they come, arrive within the transfer's time or not at all.
  DWORD headers_timeout = static_cast<DWORD>(timeout_within(std::numeric_limits<int>::max(), bounds));
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_timeout, sizeof headers_timeout);
  const std::wstring accept_header = L"Accept: " + platform::widen(http_request.accept);
  if (!::WinHttpAddRequestHeaders(request.get(), accept_header.c_str(), static_cast<DWORD>(accept_header.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return failed.last_error();
  }
  if (authorities != nullptr) {
    // The given authorities are not in the system's store: WinHTTP lets an unknown root through,
    // and the chain is then checked in full against them before any answer is read.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
      return failed.last_error();
    }
  }
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return failed.last_error();
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
    if (!bounds.in_time()) return failed(bounds.reason());
    return failed.last_error();
  }
  if (authorities != nullptr) {
    // After a redirect this is the certificate of the server that answers.
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!::WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr) {
      return failed("the server's certificate cannot be read");
    }
    const std::wstring final_host = answering_host(request.get(), host);
    Status trusted = check_server_chain(server, authorities, final_host);
    ::CertFreeCertificateContext(server);
    if (!trusted) return failed(trusted.error());
  }

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
    return failed.last_error();
  }
  if (auto length = content_length(request.get()); length && !bounds.announce(*length)) {
    return failed(bounds.reason());
  }
  char chunk[64 * 1024];
  for (;;) {
    if (jobs.stop_requested()) return failed("the transfer was stopped");
    if (!bounds.in_time()) return failed(bounds.reason());
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), chunk, sizeof chunk, &read)) {
      if (!bounds.in_time()) return failed(bounds.reason());
      return failed.last_error();
    }
    if (read == 0) break;
    if (!bounds.receive({chunk, read})) return failed(bounds.reason());
  }
  return HttpAnswer{static_cast<long>(status), bounds.take_body()};
}

class WinHttp final : public UpdateHttp {
 public:
  WinHttp(WinHttpOptions options, CertStore authorities)
      : options_(std::move(options)), authorities_(std::move(authorities)) {}

  runtime::Task<Result<HttpAnswer>> get(HttpRequest request) override {
    // Named, not a temporary of the co_await expression: g++ 12 can destroy those twice.
    std::function<Result<HttpAnswer>()> job = [this, request]() {
      return perform(options_, static_cast<HCERTSTORE>(authorities_.get()), jobs_, request);
    };
    auto pending = jobs_.run<Result<HttpAnswer>>(std::move(job));
    std::optional<Result<HttpAnswer>> answer = co_await std::move(pending);
    if (!answer) co_return fail("the request to " + request.url + " was given up");
    co_return std::move(*answer);
  }

 private:
  WinHttpOptions options_;
  CertStore authorities_;
  // Last member: destroyed first, so every transfer has ended before the options go.
  runtime::BlockingJobs jobs_;
};

// Every request fails with this reason: the test's authorities could not be read, and falling
// back to the system's store would test something else.
class FailingHttp final : public UpdateHttp {
 public:
  explicit FailingHttp(std::string reason) : reason_(std::move(reason)) {}
  runtime::Task<Result<HttpAnswer>> get(HttpRequest request) override {
    co_return fail("the request to " + request.url + " failed: " + reason_);
  }

 private:
  std::string reason_;
};

}  // namespace

std::shared_ptr<UpdateHttp> make_winhttp_http(WinHttpOptions options) {
  CertStore authorities;
  if (options.ca_file) {
    auto loaded = load_pem_authorities(*options.ca_file);
    if (!loaded) return std::make_shared<FailingHttp>(loaded.error());
    authorities = std::move(*loaded);
  }
  return std::make_shared<WinHttp>(std::move(options), std::move(authorities));
}

}  // namespace quorvan::framework
