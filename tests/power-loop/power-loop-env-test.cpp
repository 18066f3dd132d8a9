// The program's binding of the loop, against a real Agent connection over pipes whose other ends
// the test plays: the loop's requests must reach the agent as exact protocol lines.
#include "agent/agent.hpp"
#include "shell/power-loop.hpp"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvan::shell {
namespace {

using namespace std::chrono_literals;
using Clock = PowerLoopEnv::Clock;

// The agent's ends of its standard input and output.
class AgentEnds {
 public:
  AgentEnds() {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return;
    }
    from_shell_ = input[0];
    shell_stdin_ = input[1];
    shell_stdout_ = output[0];
    to_shell_ = output[1];
  }
  AgentEnds(const AgentEnds&) = delete;
  AgentEnds& operator=(const AgentEnds&) = delete;
  ~AgentEnds() {
    for (int fd : {from_shell_, shell_stdin_, shell_stdout_, to_shell_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool ok() const { return from_shell_ >= 0; }
  int take_shell_stdin() { return std::exchange(shell_stdin_, -1); }
  int take_shell_stdout() { return std::exchange(shell_stdout_, -1); }

  // The next line the shell wrote, line feed included; nullopt at the end or after 10 s.
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto lf = buffered_.find('\n'); lf != std::string::npos) {
        std::string line = buffered_.substr(0, lf + 1);
        buffered_.erase(0, lf + 1);
        return line;
      }
      pollfd p{from_shell_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(from_shell_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_shell_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int from_shell_ = -1;
  int shell_stdin_ = -1;
  int shell_stdout_ = -1;
  int to_shell_ = -1;
  std::string buffered_;
};

TEST(PowerLoopEnv, RequestsReachTheAgentAsProtocolLines) {
  runtime::Runtime rt(2);
  AgentEnds ends;
  ASSERT_TRUE(ends.ok());
  std::shared_ptr<agent::Agent> agent =
      agent::Agent::start(rt.executor(), ends.take_shell_stdin(), ends.take_shell_stdout(),
                          std::make_shared<const std::function<void(const nlohmann::json&)>>(
                              [](const nlohmann::json&) {}));

  int checks = 0;
  PowerLoopEnv env = make_power_loop_env(
      [&checks, agent]() -> runtime::Task<Result<std::shared_ptr<agent::Agent>>> {
        ++checks;
        co_return agent;
      });
  // Time and the machine are the test's: every look at the clock is 101 s after the last, so
  // the first tick is also a wake-up; the machine runs on battery; one tick, then the end.
  Clock::time_point now = Clock::now();
  env.now = [&now] { return now += 101s; };
  env.read_power = []() -> Result<std::uint8_t> { return std::uint8_t{0}; };
  int sleeps = 0;
  env.sleep = [&sleeps](Clock::duration) -> runtime::Task<bool> { co_return ++sleeps < 2; };

  std::promise<void> ended;
  asio::co_spawn(rt.executor(), power_loop(std::move(env)), [&](std::exception_ptr) { ended.set_value(); });

  std::vector<std::string> lines;
  for (int id = 1; id <= 3; ++id) {
    std::optional<std::string> line = ends.read_line();
    if (!line) break;
    lines.push_back(*line);
    ASSERT_TRUE(ends.write(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":{}})" + "\n"));
  }
  ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{\"cmd\":\"wake\",\"id\":1}\n",
                       "{\"cmd\":\"power.set\",\"id\":2,\"on_battery\":true}\n",
                       "{\"cmd\":\"sweep\",\"id\":3,\"on_power\":false}\n",
                   }));
  EXPECT_EQ(checks, 2);  // at the start and at the one tick
  agent.reset();  // before the runtime that its pipes belong to
}

}  // namespace
}  // namespace quorvan::shell
