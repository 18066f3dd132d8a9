/*
 * Handles a flood request by checking its rate and count, replying, then starting a thread that
 * writes `count` numbered JSON event lines. Events are paced at `rate` a second, or sent as fast
 * as possible when `rate` is 0. Only one flood runs at a time: a new request sets `stopping_` and
 * joins the previous thread before starting its own. The loop checks `stopping_` each round and
 * ends when all events are sent or the writer fails.
 */
#include "flood.hpp"

#include <chrono>
#include <cstdio>

namespace quorvan::agent_sim {
namespace {

// Lines written together in one write: a tick's worth at a set rate, at most this many.
constexpr std::uint64_t kMaxBatch = 256;
// Upper bounds on the request's count and events-per-second rate.
constexpr std::uint64_t kMaxCount = 100'000'000;
constexpr std::uint64_t kMaxRate = 10'000'000;

void append_event(std::string& out, std::uint64_t n) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  char line[96];
  // "t" is wall-clock milliseconds with three decimals from microseconds, e.g. 1234567 µs gives
  // 1234.567.
  int size = std::snprintf(line, sizeof line, "{\"event\":\"sim.flood\",\"n\":%llu,\"t\":%lld.%03lld}",
                           static_cast<unsigned long long>(n), static_cast<long long>(us / 1000),
                           static_cast<long long>(us % 1000));
  // Lines are joined with a newline only between them; the batch has no trailing one.
  if (!out.empty()) out.push_back('\n');
  out.append(line, static_cast<std::size_t>(size));
}

bool read_limited(const nlohmann::json& request, const char* key, std::uint64_t max, std::uint64_t& out) {
  auto it = request.find(key);
  // Only unsigned integers up to `max` pass; negatives, fractions, strings and missing keys fail.
  if (it == request.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > max) return false;
  out = it->get<std::uint64_t>();
  return true;
}

}  // namespace

void Flood::request(const nlohmann::json& request, const std::function<void(Outcome)>& reply) {
  std::uint64_t rate = 0, count = 0;
  if (!read_limited(request, "rate", kMaxRate, rate) || !read_limited(request, "count", kMaxCount, count)) {
    reply(Outcome::failure("sim.flood needs a rate (events a second, 0: unpaced) and a count"));
    return;
  }
  // The previous flood is stopped before success is sent, and the reply goes out before the new
  // thread starts.
  stop();
  reply(Outcome::success());
  std::lock_guard lock(mutex_);
  stopping_ = false;
  thread_ = std::thread([this, rate, count] { run(rate, count); });
}

void Flood::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // The lock is held while joining, so a concurrent request waits until the old thread has ended.
  if (thread_.joinable()) thread_.join();
}

void Flood::run(std::uint64_t rate, std::uint64_t count) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::string batch;
  std::uint64_t sent = 0;
  while (sent < count && !stopping_) {
    std::uint64_t due = count;
    if (rate > 0) {
      auto elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      // The `+ 1` makes the first event due at once. E.g. at 1000 a second, 2500 µs in, 2 + 1 = 3
      // events are due.
      due = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(elapsed_us) * rate / 1'000'000 + 1);
      if (due <= sent) {
        // The next event is not due yet; sleeping a fraction of its interval keeps the pace even.
        std::this_thread::sleep_for(std::chrono::microseconds(std::max<std::uint64_t>(50, 250'000 / rate)));
        continue;
      }
    }
    batch.clear();
    // Writes from `sent` up to `due`, at most 256 at a time. When unpaced, `due` is the whole
    // count, so full batches follow each other without sleeping.
    for (std::uint64_t end = std::min(due, sent + kMaxBatch); sent < end; ++sent) append_event(batch, sent);
    if (!writer_.write(batch)) return;  // the shell closed our output
  }
}

}  // namespace quorvan::agent_sim
