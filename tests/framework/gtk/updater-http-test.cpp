// The updater's HTTPS over libcurl against a loopback server of the test's own: what an answer
// may cost in memory and in time, and that nothing but https is fetched.
#include "framework/gtk/updater-http.hpp"
#include "private-bus.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvan::framework {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class UpdaterHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = std::filesystem::temp_directory_path() / ("updater-http-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work_);
    server_ = new testing::Helper(
        {"/usr/bin/python3", std::string(QUORVAN_SOURCE_DIR) + "/tests/framework/gtk/bounded-release-server.py",
         work_.string()},
        {});
    const auto deadline = Clock::now() + 30s;
    while (!std::filesystem::exists(work_ / "port") && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::ifstream(work_ / "port") >> port_;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    std::filesystem::remove_all(work_);
  }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // One GET on a runtime of its own, run to its end.
  static Result<HttpAnswer> get(HttpRequest request) {
    auto http = make_curl_http({"quorvan-desktop/test (updater; linux-x86_64)", (work_ / "ca.pem").string()});
    std::optional<Result<HttpAnswer>> answer;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> runtime::Task<void> {
          HttpRequest moved = std::move(request);
          answer = co_await http->get(std::move(moved));
        },
        asio::detached);
    io.run();
    return std::move(*answer);
  }

  static inline std::filesystem::path work_;
  static inline testing::Helper* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(UpdaterHttp, AnAnswerWithinItsBounds) {
  ASSERT_NE(port_, 0) << "the loopback server did not start";
  auto answer = get({url("/small"), "application/json", 10, 5s});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "0123456789");
}

// A 1 GiB answer is refused while it arrives: at once when its length is announced, otherwise
// once the bound is passed; either way long before the whole of it could be held.
TEST_F(UpdaterHttp, ALargerAnswerIsRefusedAsItArrives) {
  ASSERT_NE(port_, 0) << "the loopback server did not start";
  struct Case {
    const char* path;
    std::size_t max_bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"/announced", kManifestMaxBytes, "the answer is larger than 1 MiB"},
      {"/streamed", kManifestMaxBytes, "the answer is larger than 1 MiB"},
      {"/small", 9, "the answer is larger than 9 bytes"},
      {"/announced", kInstallerMaxBytes, "the answer is larger than 512 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto started = Clock::now();
    auto answer = get({url(c.path), "application/octet-stream", c.max_bytes, 60s});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "the request to " + url(c.path) + " failed: " + c.reason);
    EXPECT_LT(Clock::now() - started, 20s);
  }
}

// A server that trickles one byte a second is given up once the time limit has passed.
TEST_F(UpdaterHttp, ATransferPastItsTimeLimitIsGivenUp) {
  ASSERT_NE(port_, 0) << "the loopback server did not start";
  const auto started = Clock::now();
  auto answer = get({url("/trickle"), "application/octet-stream", kInstallerMaxBytes, 2s});
  const auto took = Clock::now() - started;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the request to " + url("/trickle") + " failed: it did not finish within 2 s");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 6s);
}

TEST_F(UpdaterHttp, OnlyHttpsIsFetched) {
  ASSERT_NE(port_, 0) << "the loopback server did not start";
  const std::string plain = "http://127.0.0.1:" + std::to_string(port_) + "/small";
  auto answer = get({plain, "application/json"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("the request to " + plain + " failed: ")) << answer.error();
}

}  // namespace
}  // namespace quorvan::framework
