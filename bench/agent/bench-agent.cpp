// Agent protocol and connection benchmark. Prints absolute rates and, side by side in this one
// run, the ratios that matter: the connection's sequential round trip against a bare blocking
// write-and-read-back over the same pipes to the same echo child.
//
// Usage: bench_agent [seconds-per-measurement] [rounds]   (defaults 0.5 and 5)
#include "agent/agent.hpp"
#include "agent/protocol.hpp"
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace quorvan;

// Elapsed wall time on the steady clock, in seconds, as a double.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs `body` in batches until `budget` seconds have passed; returns operations per second.
template <class Body>
double rate(double budget, Body&& body) {
  // Counts whole batches only, so the result is always a multiple of 1000 calls divided by the
  // time they took.
  std::size_t done = 0;
  const auto start = Clock::now();
  // The clock is read once per 1000 calls to keep its cost out of the figure; even a budget of
  // zero runs one batch.
  do {
    for (int i = 0; i < 1000; ++i) body();
    done += 1000;
  } while (seconds_since(start) < budget);
  // The clock is read again rather than reusing the loop's last reading, e.g. 12000 calls over 0.5
  // s give 24000/s.
  return static_cast<double>(done) / seconds_since(start);
}

// A realistic reply line of the size the protocol carries; its contents only matter as parser
// input.
const std::string kReply =
    R"({"id":4711,"ok":true,"result":{"files":1234,"paired":true,"pairs":[{"local":"/home/ana/Pictures",)"
    R"("mode":"copy","remote":"Media/Pictures","state":"idle"},{"local":"/home/ana/Documents",)"
    R"("mode":"move","remote":"Documents","state":"syncing"}],"storage":{"total":5368709120,"used":1073741824}}})";
const std::string kEvent = R"({"conversationId":"c-5f2a","event":"chat.new","messageId":"m-81c3","sender":"Mum",)"
                           R"("text":"Dinner at seven? Bring the photos from the weekend.","ts":1765432100})";

// Pipe ends held by this process for one running echo child.
struct Child {
  pid_t pid = -1;
  int in = -1;   // our write end of its stdin
  int out = -1;  // our read end of its stdout
};

Child spawn_echo() {
  // The child program is looked up in the folder of this benchmark's own executable.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string program = (self / "bench_echo_child").string();
  int input[2];
  int output[2];
  // O_CLOEXEC keeps this process's pipe ends out of the child; dup2 onto 0 and 1 leaves those two
  // descriptors open across exec.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // SIGPIPE goes back to its default in the child, so a child writing after this process is gone
  // is ended by it.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    std::exit(1);
  }
  // Closing the child's ends here lets the child see end of input once our write end closes, and
  // lets our reads end when the child exits.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  child.in = input[1];
  child.out = output[0];
  return child;
}

// Bare blocking round trips over the raw pipes: write one request line, read one reply line.
double bare_round_trips(const Child& child, double budget) {
  // Bytes read but not yet consumed, kept across calls, since a read may return part of a line or
  // more than one.
  std::string pending;
  char chunk[4096];
  std::uint64_t id = 0;
  return rate(budget, [&] {
    // The request is built on every call, as the connection does, so both figures include that
    // cost; ids start at 1.
    const std::string line = agent::build_request_line(++id, "status", json(nullptr));
    // A short write is treated as fatal rather than retried.
    if (::write(child.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(1);
    for (;;) {
      // The buffer is checked before reading, so a line already received is consumed without
      // another read.
      const auto lf = pending.find('\n');
      if (lf != std::string::npos) {
        pending.erase(0, lf + 1);
        return;
      }
      const ssize_t n = ::read(child.out, chunk, sizeof chunk);
      // End of file or an error from the child ends the whole benchmark.
      if (n <= 0) std::exit(1);
      pending.append(chunk, static_cast<std::size_t>(n));
    }
  });
}

// Round trips through send_agent_request, `in_flight` callers each sending one after another.
double connection_round_trips(runtime::Runtime& runtime, std::shared_ptr<agent::Agent> agent, int in_flight,
                              double budget) {
  // All three are shared with the coroutines by reference, which is sound only because every
  // caller is waited for before returning.
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::vector<std::future<void>> callers;
  const auto start = Clock::now();
  for (int c = 0; c < in_flight; ++c) {
    std::promise<void> finished;
    callers.push_back(finished.get_future());
    asio::co_spawn(
        runtime.executor(),
        [&, agent]() -> runtime::Task<void> {
          // Each caller keeps exactly one request outstanding, so in_flight is the number of
          // concurrent requests.
          while (!stop.load(std::memory_order_relaxed)) {
            auto outcome = co_await agent::send_agent_request(agent, "status", nullptr);
            (outcome ? done : failed).fetch_add(1, std::memory_order_relaxed);
          }
        },
        [finished = std::move(finished)](std::exception_ptr) mutable { finished.set_value(); });
  }
  while (seconds_since(start) < budget) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Callers see the flag only after their current request completes, so the drain time is included
  // in elapsed.
  stop = true;
  for (auto& c : callers) c.wait();
  const double elapsed = seconds_since(start);
  // Failed requests are reported but not counted in the rate.
  if (failed) std::fprintf(stderr, "%llu requests failed\n", static_cast<unsigned long long>(failed.load()));
  return static_cast<double>(done.load()) / elapsed;
}

// Takes the upper middle value for an even count; callers always pass at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Rates in round trips per second for one round.
struct RoundTrips {
  double bare = 0;
  double sequential = 0;
  double parallel = 0;
};

// One round: a fresh echo child, first the bare loop over its pipes, then the connection over the
// very same pipes.
RoundTrips measure_round(unsigned threads, double budget) {
  RoundTrips r;
  // Each round gets a fresh child, so rounds share no pipe or buffer state.
  Child child = spawn_echo();
  r.bare = bare_round_trips(child, budget);
  {
    runtime::Runtime runtime(threads);
    // The agent takes over the same pipe ends the bare loop used; the bare loop leaves nothing
    // unread because it waits for each reply.
    auto connection = agent::Agent::start(runtime.executor(), child.in, child.out, nullptr);
    r.sequential = connection_round_trips(runtime, connection, 1, budget);
    r.parallel = connection_round_trips(runtime, connection, 64, budget);
    connection.reset();  // closes the child's input: it ends
    runtime.stop();
  }
  // Reaping the child after the runtime has stopped keeps its exit from racing the connection's
  // last reads.
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // An unparsable number gives 0, which still runs one batch per measurement.
  const double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  // Each rate is measured in every round, interleaved, and the medians are reported: on a busy
  // machine a single measurement says little, a ratio taken side by side says more.
  std::size_t sink = 0;
  // Fixed arguments so every built request has the same shape.
  const json args = json::parse(R"({"limit":200,"month":7,"offset":400,"source":"family","year":2025})");
  std::uint64_t id = 0;
  std::vector<double> reply_rates, event_rates, build_rates, reference_rates, reply_ratios;
  for (int i = 0; i < rounds; ++i) {
    // Each of the four micro measurements gets half the budget.
    const double slice = budget / 2;
    reply_rates.push_back(rate(slice, [&] { sink += agent::classify_agent_line(kReply).index(); }));
    reference_rates.push_back(rate(slice, [&] { sink += json::parse(kReply).size(); }));
    // The ratio is taken within the round, so both rates share the same machine load.
    reply_ratios.push_back(reply_rates.back() / reference_rates.back());
    event_rates.push_back(rate(slice, [&] { sink += agent::classify_agent_line(kEvent).index(); }));
    build_rates.push_back(rate(slice, [&] { sink += agent::build_request_line(++id, "gallery.items", args).size(); }));
  }
  std::printf(
      "classify typical reply line (%zu bytes): %10.0f lines/s  (%.2fx the aim of 500000/s;"
      " %.2fx the rate of nlohmann::json::parse on the same line)\n",
      kReply.size(), median(reply_rates), median(reply_rates) / 500000, median(reply_ratios));
  std::printf("classify typical event line (%zu bytes): %10.0f lines/s\n", kEvent.size(), median(event_rates));
  std::printf("build request line                    : %10.0f lines/s\n", median(build_rates));

  // The round trip measurements are repeated with one and three runtime worker threads.
  for (unsigned threads : {1u, 3u}) {
    std::vector<double> bare, sequential, parallel, ratio;
    for (int i = 0; i < rounds; ++i) {
      const RoundTrips r = measure_round(threads, budget);
      bare.push_back(r.bare);
      sequential.push_back(r.sequential);
      parallel.push_back(r.parallel);
      // Bare rate over sequential rate equals sequential time per trip over bare time per trip.
      ratio.push_back(r.bare / r.sequential);
    }
    std::printf("\nround trips with %u worker thread(s), median of %d rounds:\n", threads, rounds);
    std::printf("  bare write and read back : %10.0f /s\n", median(bare));
    std::printf(
        "  connection, 1 in flight  : %10.0f /s  (time per trip %.2fx the bare one, same round; aim <= 1.5x;"
        " rounds from %.2fx to %.2fx)\n",
        median(sequential), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
        *std::max_element(ratio.begin(), ratio.end()));
    std::printf("  connection, 64 in flight : %10.0f /s  (%.2fx the aim of 80000/s; %.2fx the bare rate)\n",
                median(parallel), median(parallel) / 80000, median(parallel) / median(bare));
  }
  // Making the exit code depend on sink keeps every measured call's result in use.
  return sink == 42 ? 1 : 0;
}
