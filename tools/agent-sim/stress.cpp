/*
 * Reads the stress switches from the environment and acts on them through one LineWriter.
 * read_stress_options fills a StressOptions once, and Stress keeps its own copy. Stress::start
 * writes the huge line and launches the burst thread. before_request and after_request wrap each
 * request, and after_request may start the error thread. The destructor sets stop_ and then joins
 * both threads; each thread waits in 10 ms slices and checks stop_ between them, so the join
 * returns soon.
 */
#include "stress.hpp"

#include <charconv>
#include <chrono>
#include <string_view>

#include "os/system.hpp"
#include "output.hpp"

namespace quorvan::agent_sim {
namespace {

// An unset or empty variable leaves the default in `out`. Text that is not a whole unsigned
// decimal, such as "12x", "-3" or an overflowing number, adds a warning and also leaves `out`
// unchanged.
void read_count(EnvLookup env, const char* name, std::uint64_t& out, std::vector<std::string>& warnings) {
  const char* value = env(name);
  if (value == nullptr || *value == '\0') return;
  std::string_view text(value);
  std::uint64_t parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    warnings.push_back(std::string("ignoring ") + name + "=" + value);
    return;
  }
  out = parsed;
}

// `conversations` must not be zero because of the modulo. Example: n=7 and conversations=5 give
// "burst-3" with the preview "message 8".
std::string chat_new_line(std::uint64_t n, std::uint64_t conversations) {
  nlohmann::json event = {{"event", "chat.new"},
                          {"conversationId", "burst-" + std::to_string(n % conversations + 1)},
                          {"from", "Burst"},
                          {"preview", "message " + std::to_string(n + 1)}};
  return Output::compact(event);
}

}  // namespace

StressOptions read_stress_options(EnvLookup env, std::vector<std::string>& warnings) {
  StressOptions o;
  read_count(env, "QUORVAN_SIM_BURST", o.burst, warnings);
  read_count(env, "QUORVAN_SIM_BURST_MS", o.burst_after_ms, warnings);
  read_count(env, "QUORVAN_SIM_BURST_CONVERSATIONS", o.burst_conversations, warnings);
  // A zero would make chat_new_line divide by zero, so it is raised to one.
  if (o.burst_conversations == 0) o.burst_conversations = 1;
  std::uint64_t backlog = 0;
  const char* b = env("QUORVAN_SIM_BACKLOG_REPLY");
  // The optional is engaged only when the variable is set. So "0" still sends the reply alone and
  // ends the agent, while an unset variable turns the switch off.
  if (b != nullptr && *b != '\0') {
    read_count(env, "QUORVAN_SIM_BACKLOG_REPLY", backlog, warnings);
    o.backlog_reply = backlog;
  }
  const char* quit = env("QUORVAN_SIM_IGNORE_QUIT");
  // Only the exact texts "1" and "true" turn the switch on.
  o.ignore_quit = quit != nullptr && (std::string_view(quit) == "1" || std::string_view(quit) == "true");
  read_count(env, "QUORVAN_SIM_HUGE_LINE", o.huge_line, warnings);
  if (const char* e = env("QUORVAN_SIM_CHAT_ERROR")) o.chat_error = e;
  return o;
}

std::string stress_help_text() {
  return R"(  QUORVAN_SIM_BURST=N              write N "chat.new" events as fast as the shell reads them
  QUORVAN_SIM_BURST_MS=N           start the burst N ms after the start (default 0)
  QUORVAN_SIM_BURST_CONVERSATIONS=N spread the burst over N conversations (default 5)
  QUORVAN_SIM_BACKLOG_REPLY=N      at the first request: N events into a 1 MiB pipe, then the
                                   reply, then exit (code 0) at once
  QUORVAN_SIM_IGNORE_QUIT=1        end neither on the quit line nor at the end of the input
  QUORVAN_SIM_HUGE_LINE=BYTES      write one event line of about BYTES bytes at start
  QUORVAN_SIM_CHAT_ERROR=TEXT      a second after each "sync", a "chat.error" event with TEXT
)";
}

Stress::~Stress() {
  stop_ = true;
  if (burst_thread_.joinable()) burst_thread_.join();
  if (error_thread_.joinable()) error_thread_.join();
}

void Stress::start() {
  if (options_.huge_line > 0) {
    nlohmann::json event = {{"event", "sim.huge"}, {"pad", std::string(options_.huge_line, 'x')}};
    writer_.write(Output::compact(event));
  }
  if (options_.burst > 0) burst_thread_ = std::thread([this] { burst(); });
}

void Stress::burst() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.burst_after_ms);
  // Sleeping in 10 ms slices lets the destructor's stop_ end the wait quickly.
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Written in blocks of many lines, so that the agent itself is never what limits the rate.
  std::string block;
  for (std::uint64_t n = 0; n < options_.burst && !stop_; ++n) {
    block += chat_new_line(n, options_.burst_conversations);
    // A block is written at the last line or once it passes 60000 bytes. Lines are joined by '\n'
    // and the block ends without one, like the single events that start writes.
    if (n + 1 == options_.burst || block.size() > 60000) {
      // Once a write fails, the burst stops writing.
      if (!writer_.write(block)) return;
      block.clear();
    } else {
      block.push_back('\n');
    }
  }
}

bool Stress::before_request(const nlohmann::json& request) {
  // Only the first request that carries an id triggers the backlog; later requests, and requests
  // without an id, pass through.
  if (!options_.backlog_reply || backlog_done_) return false;
  auto id = request.find("id");
  if (id == request.end()) return false;
  // Set before writing, so the backlog is never repeated, even if a write fails.
  backlog_done_ = true;
  // A large pipe holds the whole backlog, so the process can end long before the shell has read it.
  os::enlarge_output_pipe();
  std::string block;
  for (std::uint64_t n = 0; n < *options_.backlog_reply; ++n) {
    block += Output::compact(nlohmann::json{{"event", "sim.backlog"}, {"n", n}});
    block.push_back('\n');
    if (block.size() > 60000) {
      // Drops the block's trailing '\n' so that each write ends without one. A failed write still
      // returns true, so the agent ends.
      if (!writer_.write(std::string_view(block).substr(0, block.size() - 1))) return true;
      block.clear();
    }
  }
  // The reply is appended to the last partial block, so it always comes after every backlog event.
  nlohmann::json reply = {{"id", *id}, {"ok", true}, {"result", "after the backlog"}};
  block += Output::compact(reply);
  writer_.write(block);
  return true;
}

void Stress::after_request(const nlohmann::json& request) {
  if (options_.chat_error.empty()) return;
  auto cmd = request.find("cmd");
  // Only "sync" requests schedule the error event.
  if (cmd == request.end() || *cmd != "sync") return;
  // A second after the sync's own "chat.synced", whose list reload would otherwise wipe the text.
  if (error_thread_.joinable()) error_thread_.join();
  error_thread_ = std::thread([this] {
    // 100 slices of 10 ms make about one second, and each slice checks stop_.
    for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!stop_) writer_.write(Output::compact(nlohmann::json{{"event", "chat.error"}, {"error", options_.chat_error}}));
  });
}

// Never returns; the process ends only when it is killed.
void Stress::outlive_input() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace quorvan::agent_sim
