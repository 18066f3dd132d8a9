#pragma once
// The task that waits for one agent process to end and tells the page.
#include "agent/agent.hpp"
#include "framework/app-handle.hpp"
#include "platform/child-process.hpp"

#include <chrono>

namespace quorvan::agent {

// How long the output of an ended process may stay open and silent before its waiting requests
// fail. The reader normally ends with the process once it has drained the output; a descendant
// that inherited the output pipe would keep it open, and the requests would otherwise wait for
// ever.
inline constexpr std::chrono::milliseconds kReaderDrainLimit{1000};

// Waits for the process to end (the system wakes it; nothing polls) and reaps it, then emits
// `agent-exited` with {} once, whether the wait succeeded or not. After a failed wait, releasing
// the process terminates it. Finally makes sure no request of this process is left waiting.
runtime::Task<void> watch_agent_exit(platform::ChildProcess process, framework::AppHandle app,
                                     std::shared_ptr<ReaderEnd> reader_end, std::shared_ptr<PendingReplies> pending);

}  // namespace quorvan::agent
