#include "framework/gtk/updater-http.hpp"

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
  std::string body;
  const runtime::BlockingJobs* jobs = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * count);
  return size * count;
}

// Called by libcurl about once a second and on progress; non-zero aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->jobs->stop_requested() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Result<HttpAnswer> perform(const CurlHttpOptions& options, const runtime::BlockingJobs& jobs, const std::string& url,
                           const std::string& accept) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("cannot start an HTTP transfer");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  Transfer transfer;
  transfer.jobs = &jobs;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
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
  if (code != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return fail("the request to " + url + " failed: " + text);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return HttpAnswer{status, std::move(transfer.body)};
}

class CurlHttp final : public UpdateHttp {
 public:
  explicit CurlHttp(CurlHttpOptions options) : options_(std::move(options)) {}

  runtime::Task<Result<HttpAnswer>> get(std::string url, std::string accept) override {
    // Named, not a temporary of the co_await expression: g++ 12 can destroy those twice.
    std::function<Result<HttpAnswer>()> job = [this, url, accept]() { return perform(options_, jobs_, url, accept); };
    auto pending = jobs_.run<Result<HttpAnswer>>(std::move(job));
    std::optional<Result<HttpAnswer>> answer = co_await std::move(pending);
    if (!answer) co_return fail("the request to " + url + " was given up");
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
