#include "agent/exit-watcher.hpp"

#include "agent/agent-launch.hpp"
#include "agent/protocol.hpp"

namespace quorvan::agent {
namespace {

// Holds nothing of the application, so it never keeps the application alive. A reader still
// draining what the process wrote before it ended is left alone, however long that takes: the
// requests fail only once the reader has waited for output a whole period and none came.
runtime::Task<void> fail_requests_after_drain_limit(std::shared_ptr<ReaderEnd> reader_end,
                                                    std::shared_ptr<PendingReplies> pending) {
  for (;;) {
    const std::uint64_t reads = reader_end->reads();
    if (!co_await runtime::sleep_for(kReaderDrainLimit)) co_return;
    if (reader_end->ended()) co_return;
    if (reader_end->reads() == reads && reader_end->waiting_for_output()) break;
  }
  pending->close(std::string(kAgentNotRunning));
}

}  // namespace

runtime::Task<void> watch_agent_exit(platform::ChildProcess process, framework::AppHandle app,
                                     std::shared_ptr<ReaderEnd> reader_end, std::shared_ptr<PendingReplies> pending) {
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
