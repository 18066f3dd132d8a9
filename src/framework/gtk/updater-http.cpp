#include "framework/gtk/updater-http.hpp"

#include "framework/transfer-bounds.hpp"
#include "runtime/blocking-jobs.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quorvan::framework {
namespace {

// A connect that takes longer than this, or a transfer that moves no byte for this long, is
// given up: a server that accepts and then never answers must not stop every later check.
constexpr long kConnectSeconds = 30;
constexpr long kStalledSeconds = 60;

struct Transfer {
  CURL* easy = nullptr;
  TransferBounds* bounds = nullptr;
  bool announced = false;
  const runtime::BlockingJobs* jobs = nullptr;
};

// A return short of the bytes given aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->announced) {
    transfer->announced = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
        !transfer->bounds->announce(static_cast<std::uint64_t>(length))) {
      return 0;
    }
  }
  return transfer->bounds->receive({data, size * count}) ? size * count : 0;
}

// Called by libcurl about once a second and on progress, from the connect on; non-zero aborts
// the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->jobs->stop_requested()) return 1;
  return transfer->bounds->in_time() ? 0 : 1;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Result<HttpAnswer> perform(const CurlHttpOptions& options, const runtime::BlockingJobs& jobs,
                           const HttpRequest& request) {
  const std::string& url = request.url;
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("cannot start an HTTP transfer");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  TransferBounds bounds(request);
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.bounds = &bounds;
  transfer.jobs = &jobs;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());

  const CURLcode code = curl_easy_perform(e);
  if (!bounds.reason().empty()) return fail("the request to " + url + " failed: " + bounds.reason());
  if (code != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail("the request to " + url + " failed: " + text);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return HttpAnswer{status, bounds.take_body()};
}

class CurlHttp final : public UpdateHttp {
 public:
  explicit CurlHttp(CurlHttpOptions options) : options_(std::move(options)) {}

  runtime::Task<Result<HttpAnswer>> get(HttpRequest request) override {
    // Named, not a temporary of the co_await expression: g++ 12 can destroy those twice.
    std::function<Result<HttpAnswer>()> job = [this, request]() { return perform(options_, jobs_, request); };
    auto pending = jobs_.run<Result<HttpAnswer>>(std::move(job));
    std::optional<Result<HttpAnswer>> answer = co_await std::move(pending);
    if (!answer) co_return fail("the request to " + request.url + " was given up");
    co_return std::move(*answer);
  }

 private:
  CurlHttpOptions options_;
  // Last member: destroyed first, so every transfer has ended before the options go.
  runtime::BlockingJobs jobs_;
};

}  // namespace

std::shared_ptr<UpdateHttp> make_curl_http(CurlHttpOptions options) {
  return std::make_shared<CurlHttp>(std::move(options));
}

}  // namespace quorvan::framework
