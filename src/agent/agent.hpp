#pragma once
// The shell's side of one running agent process: the shared `Agent` (its waiting requests, its
// request numbering and the writer on its standard input), the reader of its standard output, and
// the three operations the rest of the shell uses.
//
// The process itself is not here: whoever started it owns it and waits for its exit. An Agent and
// its reader use pipes registered with the runtime's executor, so they must not outlive the
// runtime (release the Agent before the Runtime is destroyed).
#include "agent/pending-replies.hpp"
#include "framework/input-watch.hpp"
#include "platform/pipe.hpp"
#include "runtime/async-mutex.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

#include <asio/readable_pipe.hpp>
#include <asio/writable_pipe.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::agent {

// Receives each event object of one agent process, one at a time in line order, on the reader's
// task. Made anew for every process.
using AgentEventCallback = std::shared_ptr<const std::function<void(const nlohmann::json&)>>;

// Awaited by the reader after each piece of output it has handed on: completes once whoever
// takes the events has room for more. Empty: the reader never waits.
using ReaderPace = std::function<runtime::Task<void>()>;

// A reader on the UI thread's event loop instead of the runtime: the loop's pipe watches, and how
// that reader keeps pace with whoever takes the events. The three functions are called on the UI
// thread only.
struct LoopReading {
  framework::InputWatches* watches = nullptr;  // none: the reader runs on the runtime
  // Whether the events' taker has room for more now.
  std::function<bool()> has_room;
  // Calls `resume` on the UI thread once the taker has room again.
  std::function<void(std::function<void()> resume)> when_room;
  // Hands the events passed on so far to their taker now, before a reply is completed, so that
  // the reply never overtakes an event the agent wrote before it.
  std::function<void()> deliver_now;
};

// The end of one agent's reader, for whoever needs to know (e.g. the process's exit watcher),
// and how the reader is getting on: whether it waits for output, and how many reads it has made.
class ReaderEnd {
 public:
  void signal();
  bool ended() const;
  // Completes once signal() has been called (at once when it already was).
  runtime::Task<void> wait();

  // The reader is about to wait for output (true) or has some (false).
  void set_waiting_for_output(bool waiting) {
    if (!waiting) reads_.fetch_add(1, std::memory_order_relaxed);
    waiting_.store(waiting, std::memory_order_relaxed);
  }
  bool waiting_for_output() const { return waiting_.load(std::memory_order_relaxed); }
  std::uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  bool ended_ = false;
  std::vector<runtime::OneShotSender<bool>> waiters_;
  std::atomic<bool> waiting_{false};
  std::atomic<std::uint64_t> reads_{0};
};

class Agent {
 public:
  // Takes ownership of `stdin_pipe` (the write end of the process's standard input) and
  // `stdout_pipe` (the read end of its standard output) and starts the reader on `executor`.
  // On Linux it ignores SIGPIPE for the whole program (once): a write to a process that has ended
  // must fail with EPIPE, not end the shell. A child started afterwards should get SIGPIPE back
  // to default. An end the runtime cannot take (e.g. no_pipe()) gives an Agent that is not
  // running: its reader has ended and every request fails with "the agent is not running".
  // With `loop.watches`, the reader runs on the UI thread's event loop (see loop-reader.hpp) and
  // `pace` is not used; when the loop cannot watch the pipe it runs on the runtime after all.
  // Never null.
  static std::shared_ptr<Agent> start(const runtime::Executor& executor, platform::PipeHandle stdin_pipe,
                                      platform::PipeHandle stdout_pipe, AgentEventCallback on_event,
                                      ReaderPace pace = {}, LoopReading loop = {});

 private:
  struct Passkey {};

 public:
  // Only through start(): an Agent always has a reader.
  Agent(Passkey, const runtime::Executor& executor, platform::PipeHandle stdin_pipe);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // The next request number: 1 for the first request, then one more each time.
  std::uint64_t take_request_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  const std::shared_ptr<PendingReplies>& pending() const { return pending_; }

  // The end of this agent's reader: its output ended, a read failed, or a line was not UTF-8.
  const std::shared_ptr<ReaderEnd>& reader_end() const { return reader_end_; }

 private:
  friend runtime::Task<Result<nlohmann::json>> send_agent_request(std::shared_ptr<Agent>, std::string, nlohmann::json);
  friend runtime::Task<void> stop_agent(std::shared_ptr<Agent>);
  friend void send_agent_request_now(std::shared_ptr<Agent>, std::string_view, const nlohmann::json&,
                                     PendingReplies::Callback);
  friend struct AgentWrites;
  // Writes one whole line under the input lock. False when the write failed, or when the pipe
  // did not take the line by `deadline` (none: no time limit).
  runtime::Task<bool> write_line(std::string_view line, runtime::AsyncMutex::Guard& held,
                                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  std::shared_ptr<PendingReplies> pending_ = std::make_shared<PendingReplies>();
  std::atomic<std::uint64_t> next_id_{1};
  runtime::AsyncMutex input_lock_;
  asio::writable_pipe input_;  // used only while input_lock_ is held
  std::shared_ptr<ReaderEnd> reader_end_ = std::make_shared<ReaderEnd>();
};

// Reads one agent's output until it ends, a read fails or a line is not UTF-8: replies complete
// their requests in `pending`, events go to `on_event`. After each piece of output it waits for
// `pace`, so while the events' taker falls behind the output stays in the pipe and the agent is
// held up at its writes. At its end (also when the task is
// destroyed unfinished) every waiting request fails with "the agent is not running", `pending`
// refuses new requests, and `end` is signalled. Agent::start runs it; it is public for tests.
runtime::Task<void> agent_reader_task(asio::readable_pipe output, std::shared_ptr<PendingReplies> pending,
                                      AgentEventCallback on_event, std::shared_ptr<ReaderEnd> end,
                                      ReaderPace pace = {});

// Sends one request and waits, without a time limit, for its outcome: the reply's result, the
// agent's error text or "the agent reported an error", or "the agent is not running" when the
// line could not be written or the agent's output ended before the reply.
[[nodiscard]] runtime::Task<Result<nlohmann::json>> send_agent_request(std::shared_ptr<Agent> agent, std::string cmd,
                                                                       nlohmann::json args);

// The same without a task, for a caller on the UI thread: takes the number, registers `done`, and
// writes the line at once when nobody holds the input and the pipe takes it whole. Only a line the
// pipe cannot take now, or one queued behind another writer, goes on as a task on the runtime.
// `done` is called once with the outcome (the same outcomes as above), on the thread of whoever
// completes the request: the reader (the UI thread when it runs on the event loop), or the writer
// when the line could not be written, which may be the caller's own thread before this returns.
void send_agent_request_now(std::shared_ptr<Agent> agent, std::string_view cmd, const nlohmann::json& args,
                            PendingReplies::Callback done);

// How long the quit line may take to be written whole. An agent that does not read its input
// must not hold up whoever stops it: a quit line not written by then is given up.
inline constexpr std::chrono::milliseconds kQuitLineDeadline{500};

// Writes the quit line after the request line being written, if any, and ahead of those still
// waiting to be written; returns once it is written, or has failed, or after kQuitLineDeadline
// at the latest, when it is given up. Never fails and never waits for the process; the pipe
// stays open.
runtime::Task<void> stop_agent(std::shared_ptr<Agent> agent);

}  // namespace quorvan::agent
