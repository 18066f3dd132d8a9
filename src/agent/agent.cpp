#include "agent/agent.hpp"

#include "agent/loop-reader.hpp"
#include "agent/protocol.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <mutex>

namespace quorvan::agent {

using nlohmann::json;
using runtime::Task;
using namespace asio::experimental::awaitable_operators;

void ReaderEnd::signal() {
  std::vector<runtime::OneShotSender<bool>> waiters;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter.send(true);
}

bool ReaderEnd::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

Task<void> ReaderEnd::wait() {
  std::optional<runtime::OneShotReceiver<bool>> receiver;
  {
    std::lock_guard lock(mutex_);
    if (ended_) co_return;
    auto [sender, rx] = runtime::make_one_shot<bool>();
    waiters_.push_back(std::move(sender));
    receiver.emplace(std::move(rx));
  }
  co_await receiver->receive();
}

Agent::Agent(Passkey, const runtime::Executor& executor, platform::PipeHandle stdin_pipe) : input_(executor) {
  asio::error_code error;
  input_.assign(stdin_pipe, error);
  if (error) {
    platform::close_pipe(stdin_pipe);
    return;  // writes fail: requests end with "the agent is not running"
  }
  // Writes never block a thread.
  platform::prepare_input_end(stdin_pipe);
}

std::shared_ptr<Agent> Agent::start(const runtime::Executor& executor, platform::PipeHandle stdin_pipe,
                                    platform::PipeHandle stdout_pipe, AgentEventCallback on_event, ReaderPace pace,
                                    LoopReading loop) {
  platform::ignore_broken_pipe_signal();

  auto agent = std::make_shared<Agent>(Passkey{}, executor, stdin_pipe);
  // The event loop's reader takes the output end over, and with it the table and the end signal
  // (never the Agent, as below).
  if (loop.watches != nullptr && platform::is_pipe(stdout_pipe) &&
      start_loop_reader(std::move(loop), stdout_pipe, agent->pending_, on_event, agent->reader_end_)) {
    return agent;
  }
  asio::readable_pipe output(executor);
  asio::error_code error;
  output.assign(stdout_pipe, error);
  if (error) {
    platform::close_pipe(stdout_pipe);
    // Nobody will ever read this agent's output: it counts as ended from the start.
    agent->pending_->close(std::string(kAgentNotRunning));
    agent->reader_end_->signal();
    return agent;
  }
  // The reader holds the table and the end signal, never the Agent: releasing the last Agent is
  // what closes the agent's input.
  asio::co_spawn(
      executor,
      agent_reader_task(std::move(output), agent->pending_, std::move(on_event), agent->reader_end_, std::move(pace)),
      [](const std::exception_ptr&) {});
  return agent;
}

Task<bool> Agent::write_line(std::string_view line, runtime::AsyncMutex::Guard& /*held*/,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The pipe nearly always takes a whole line at once: write it straight away, without a round
  // through the runtime's queue (which could hand the task to another thread). Only what the pipe
  // cannot take now waits for it asynchronously.
  if (!input_.is_open()) co_return false;
  const platform::ImmediateWrite now = platform::write_now(input_.native_handle(), line);
  if (now.failed) co_return false;
  const std::size_t written = now.written;
  if (written == line.size()) co_return true;
  asio::error_code error;
  const asio::const_buffer rest = asio::buffer(line.data() + written, line.size() - written);
  if (!deadline) {
    co_await asio::async_write(input_, rest, asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
  }
  asio::steady_timer timer(input_.get_executor(), *deadline);
  auto outcome = co_await (asio::async_write(input_, rest, asio::redirect_error(asio::use_awaitable, error)) ||
                           timer.async_wait(asio::use_awaitable));
  co_return outcome.index() == 0 && !error;
}

Task<Result<json>> send_agent_request(std::shared_ptr<Agent> agent, std::string cmd, json args) {
  if (!agent) co_return fail(std::string(kAgentNotRunning));
  const std::uint64_t id = agent->take_request_id();
  const std::string line = build_request_line(id, cmd, args);
  // Registered before the line is written, so a reply that overtakes the end of the write still
  // finds its request. A table that is already closed means nobody reads this agent any more.
  auto reply = agent->pending_->insert(id);
  if (!reply) co_return fail(std::string(kAgentNotRunning));
  {
    runtime::AsyncMutex::Guard input = co_await agent->input_lock_.lock();
    const bool written = co_await agent->write_line(line, input);
    if (!written) {
      agent->pending_->remove(id);  // still under the input lock
      co_return fail(std::string(kAgentNotRunning));
    }
  }
  std::optional<Result<json>> outcome = co_await reply->receive();
  if (!outcome) co_return fail(std::string(kAgentNotRunning));
  co_return std::move(*outcome);
}

namespace {

// Where stop_agent learns that it may return: the quit line has been written or has failed, or
// its deadline has passed. Whichever comes first settles it; the rest find it settled.
class QuitSettled {
 public:
  explicit QuitSettled(runtime::OneShotSender<bool> sender) : sender_(std::move(sender)) {}
  void settle() {
    std::optional<runtime::OneShotSender<bool>> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(sender_);
    }
    if (taken) taken->send(true);
  }

 private:
  std::mutex mutex_;
  std::optional<runtime::OneShotSender<bool>> sender_;
};

Task<void> settle_at(std::shared_ptr<QuitSettled> settled, std::chrono::steady_clock::time_point deadline) {
  (void)co_await runtime::sleep_for(deadline - std::chrono::steady_clock::now());  // cut short: settle now
  settled->settle();
}

}  // namespace

// The writes of requests sent without a task, where they cannot finish at once, and the quit line.
struct AgentWrites {
  // The quit line, ahead of the request lines waiting for the input; not at all once its
  // deadline has passed, since whoever stops the agent no longer waits for it.
  static Task<void> quit(std::shared_ptr<Agent> agent, std::shared_ptr<QuitSettled> settled,
                         std::chrono::steady_clock::time_point deadline) {
    runtime::AsyncMutex::Guard input = co_await agent->input_lock_.lock_ahead();
    if (std::chrono::steady_clock::now() < deadline) {
      (void)co_await agent->write_line(kQuitLine, input, deadline);  // a failure is nobody's concern
    }
    settled->settle();
  }

  // The rest of a line the pipe took only part of, still under the input lock.
  static Task<void> finish(std::shared_ptr<Agent> agent, runtime::AsyncMutex::Guard held, std::uint64_t id,
                           std::string line, std::size_t written) {
    asio::error_code error;
    co_await asio::async_write(agent->input_, asio::buffer(line.data() + written, line.size() - written),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) agent->pending_->remove(id);  // still under the input lock
    held.unlock();
  }

  // A line queued behind another writer, in the order of arrival.
  static Task<void> queued(std::shared_ptr<Agent> agent, std::uint64_t id, std::string line) {
    runtime::AsyncMutex::Guard input = co_await agent->input_lock_.lock();
    const bool written = co_await agent->write_line(line, input);
    if (!written) agent->pending_->remove(id);
  }

  // Under the input lock, on the caller's thread: as much of the line as the pipe takes now.
  static void now(std::shared_ptr<Agent> agent, runtime::AsyncMutex::Guard held, std::uint64_t id, std::string line) {
    if (!agent->input_.is_open()) {
      agent->pending_->remove(id);
      return;
    }
    const platform::ImmediateWrite now = platform::write_now(agent->input_.native_handle(), line);
    if (now.failed) {
      agent->pending_->remove(id);
      return;
    }
    if (now.written == line.size()) return;
    auto executor = agent->input_.get_executor();
    runtime::spawn(executor, finish(std::move(agent), std::move(held), id, std::move(line), now.written));
  }
};

void send_agent_request_now(std::shared_ptr<Agent> agent, std::string_view cmd, const json& args,
                            PendingReplies::Callback done) {
  if (!agent) {
    done(fail(std::string(kAgentNotRunning)));
    return;
  }
  const std::uint64_t id = agent->take_request_id();
  std::string line = build_request_line(id, cmd, args);
  // Registered before the line is written, as in send_agent_request.
  if (!agent->pending_->insert(id, std::move(done))) {
    // Refused, the table has not taken the callback; it still answers here.
    done(fail(std::string(kAgentNotRunning)));  // NOLINT(bugprone-use-after-move)
    return;
  }
  std::optional<runtime::AsyncMutex::Guard> input = agent->input_lock_.try_lock();
  if (!input) {
    auto executor = agent->input_.get_executor();
    runtime::spawn(executor, AgentWrites::queued(std::move(agent), id, std::move(line)));
    return;
  }
  AgentWrites::now(std::move(agent), std::move(*input), id, std::move(line));
}

Task<void> stop_agent(std::shared_ptr<Agent> agent) {
  if (!agent) co_return;
  const auto deadline = std::chrono::steady_clock::now() + kQuitLineDeadline;
  auto [sender, receiver] = runtime::make_one_shot<bool>();
  auto settled = std::make_shared<QuitSettled>(std::move(sender));
  const runtime::Executor executor = co_await asio::this_coro::executor;
  // The line waits for the input in a task of its own, which may outlast this call when the
  // agent does not read; the deadline's task ends this wait in any case.
  runtime::spawn(executor, AgentWrites::quit(std::move(agent), settled, deadline));
  runtime::spawn(executor, settle_at(settled, deadline));
  (void)co_await receiver.receive();  // settled either way
}

}  // namespace quorvan::agent
