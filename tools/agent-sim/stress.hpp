#pragma once
// The stand-in agent's stress switches: a burst of chat messages, a reply that stands behind a
// backlog of events before the agent ends, an agent that will not end on the quit line, one huge
// line, and a chat sync problem. Each shows how the shell copes when an agent misbehaves.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "line-io.hpp"
#include "options.hpp"

namespace quorvan::agent_sim {

struct StressOptions {
  std::uint64_t burst = 0;                     // QUORVAN_SIM_BURST: chat.new events written at once
  std::uint64_t burst_after_ms = 0;            // QUORVAN_SIM_BURST_MS: the burst starts this late
  std::uint64_t burst_conversations = 5;       // QUORVAN_SIM_BURST_CONVERSATIONS: spread over this many
  std::optional<std::uint64_t> backlog_reply;  // QUORVAN_SIM_BACKLOG_REPLY: events ahead of the first reply, then exit
  bool ignore_quit = false;                    // QUORVAN_SIM_IGNORE_QUIT: neither the quit line nor EOF ends it
  std::uint64_t huge_line = 0;                 // QUORVAN_SIM_HUGE_LINE: one event line of this many bytes at start
  std::string chat_error;  // QUORVAN_SIM_CHAT_ERROR: a chat.error with this text a second after each sync
};

StressOptions read_stress_options(EnvLookup env, std::vector<std::string>& warnings);

// The help lines of these switches.
std::string stress_help_text();

class Stress {
 public:
  Stress(const StressOptions& options, LineWriter& writer) : options_(options), writer_(writer) {}
  ~Stress();
  Stress(const Stress&) = delete;
  Stress& operator=(const Stress&) = delete;

  // Writes the huge line and starts the burst, when asked for.
  void start();
  // Called for each request before it is handled; true when the agent must end now (the reply
  // behind the backlog has been written).
  bool before_request(const nlohmann::json& request);
  // Called after a request has been handled.
  void after_request(const nlohmann::json& request);
  bool ignores_quit() const { return options_.ignore_quit; }
  // An agent that ignores the quit line also outlives its input: it waits here until killed.
  [[noreturn]] void outlive_input();

 private:
  void burst();

  const StressOptions options_;
  LineWriter& writer_;
  std::atomic<bool> stop_{false};
  std::thread burst_thread_;
  std::thread error_thread_;
  bool backlog_done_ = false;
};

}  // namespace quorvan::agent_sim
