#pragma once
// The agent's reader on the UI thread's event loop: the loop wakes it when the agent has written,
// and replies complete their requests right there, on the thread that answers the page.
#include "agent/agent.hpp"

namespace quorvan::agent {

// Reads one agent's output from `loop.watches`, taking `output` over, with the rules of
// agent_reader_task: replies complete their requests in `pending`, events go to `on_event` in
// line order, and its end (the output ends, a read fails, a line is not UTF-8, or the watches end)
// fails every waiting request with "the agent is not running", refuses new ones, closes `output`,
// releases `on_event` and signals `end`. Before completing a reply it hands the events read before
// it to their taker (`loop.deliver_now`), so the reply never overtakes them; while the taker has no
// room it stops reading, so the output stays in the pipe and the agent is held up at its writes.
// False when the loop cannot watch the pipe: nothing was taken over.
bool start_loop_reader(LoopReading loop, platform::PipeHandle output, std::shared_ptr<PendingReplies> pending,
                       AgentEventCallback on_event, std::shared_ptr<ReaderEnd> end);

// How much one wake of the loop reads at most before it lets the loop go on (the page's events and
// calls wait meanwhile).
inline constexpr std::size_t kLoopReadsPerWake = 16;

}  // namespace quorvan::agent
