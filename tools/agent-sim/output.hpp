#pragma once
// The agent's side of the protocol on its standard output: replies, paced and reordered as the
// switches say, the deliberate faults, and events.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "line-io.hpp"
#include "options.hpp"
#include "scheduler.hpp"

namespace quorvan::agent_sim {

// What a command gives: a result, or an error text for the caller.
struct Outcome {
  bool ok = true;
  nlohmann::json value;  // the result when ok
  std::string error;     // the text when not ok

  static Outcome success(nlohmann::json v = nlohmann::json::object()) { return {true, std::move(v), {}}; }
  static Outcome failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

class Output {
 public:
  // `end` is called (from any thread) when a switch says the program must end now.
  Output(LineWriter& writer, Scheduler& scheduler, const Options& options, std::function<void()> end);

  // Answers the request `id` (a request without an id gets no answer).
  void reply(const nlohmann::json& id, Outcome outcome);
  // Writes an event line at once.
  void event(const nlohmann::json& event);
  // Writes one line that is not valid UTF-8.
  void invalid_utf8_line();

  static std::string compact(const nlohmann::json& value);

 private:
  void enqueue(std::string line);
  void flush_held();
  void deliver(const std::string& line);

  LineWriter& writer_;
  Scheduler& scheduler_;
  const Options& options_;
  std::function<void()> end_;

  std::mutex mutex_;                   // over the fields below; taken before the writer's lock
  std::vector<std::string> held_;      // replies held back for reordering
  std::uint64_t held_generation_ = 0;  // which group the pending flush job belongs to
  std::uint64_t replies_written_ = 0;
};

}  // namespace quorvan::agent_sim
