#pragma once
// A flood of numbered events at a chosen rate, for measuring how many agent events a second reach
// the page and how late they arrive. Armed by QUORVAN_SIM_FLOOD; started by the request
// `sim.flood` {rate, count}. Each event is {"event":"sim.flood","n":i,"t":<wall-clock ms>}, "t"
// being the moment it was written, in milliseconds since 1970 with microseconds as the fraction,
// so that the page can compare it with its own Date.now().
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "line-io.hpp"
#include "output.hpp"

namespace quorvan::agent_sim {

class Flood {
 public:
  explicit Flood(LineWriter& writer) : writer_(writer) {}
  ~Flood() { stop(); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // `sim.flood` {rate: events a second (0: as fast as the output takes them), count}: answers the
  // request through `reply` first, then starts the flood on a thread of its own; a flood still
  // running is ended before.
  void request(const nlohmann::json& request, const std::function<void(Outcome)>& reply);
  // Ends the flood and joins its thread; idempotent.
  void stop();

 private:
  void run(std::uint64_t rate, std::uint64_t count);

  LineWriter& writer_;
  std::mutex mutex_;  // over thread_
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quorvan::agent_sim
