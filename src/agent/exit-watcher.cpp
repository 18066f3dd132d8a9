#include "agent/exit-watcher.hpp"

#include "agent/agent-launch.hpp"
#include "agent/protocol.hpp"

namespace quorvan::agent {
namespace {

// Holds nothing of the application, so it never keeps the application alive.
runtime::Task<void> fail_requests_after_drain_limit(std::shared_ptr<ReaderEnd> reader_end,
                                                    std::shared_ptr<PendingReplies> pending) {
  // Cut short or not, what the reader has done by then decides.
  (void)co_await runtime::sleep_for(kReaderDrainLimit);
  if (!reader_end->ended()) pending->close(std::string(kAgentNotRunning));
}

}  // namespace

runtime::Task<void> watch_agent_exit(platform::ChildProcess process, framework::AppHandle app,
                                     std::shared_ptr<ReaderEnd> reader_end,
                                     std::shared_ptr<PendingReplies> pending) {
  Result<int> ended = co_await process.wait(app.executor());
  // Reaped: only its descriptors are left to let go of, before anybody hears of the end.
  if (ended) process = platform::ChildProcess();
  // Emitting fails only for a malformed event name, and this one is fixed.
  (void)app.emit(kAgentExitedName, nlohmann::json::object());
  // After a failed wait the kill flag is still set, and this ends the process.
  process = platform::ChildProcess();
  if (!reader_end->ended()) {
    runtime::spawn(app.executor(), fail_requests_after_drain_limit(std::move(reader_end), std::move(pending)));
  }
}

}  // namespace quorvan::agent
