#include "agent/agent.hpp"
#include "agent/line-framer.hpp"
#include "agent/protocol.hpp"
#include "platform/memory-trim.hpp"

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <type_traits>

namespace quorvan::agent {
namespace {

using nlohmann::json;

// Whatever way the reader ends (its loop finishes, or the task is destroyed with the runtime),
// the waiting requests fail and the end is signalled.
class ReaderEndGuard {
 public:
  ReaderEndGuard(std::shared_ptr<PendingReplies> pending, std::shared_ptr<ReaderEnd> end)
      : pending_(std::move(pending)), end_(std::move(end)) {}
  ReaderEndGuard(const ReaderEndGuard&) = delete;
  ReaderEndGuard& operator=(const ReaderEndGuard&) = delete;
  ~ReaderEndGuard() {
    fail_waiting();
    if (end_) end_->signal();
  }

  // Fails every waiting request and closes the table (again harmlessly when already done).
  void fail_waiting() { pending_->close(std::string(kAgentNotRunning)); }

 private:
  std::shared_ptr<PendingReplies> pending_;
  std::shared_ptr<ReaderEnd> end_;
};

void handle_line(std::string_view line, PendingReplies& pending, const AgentEventCallback& on_event) {
  AgentLine classified = classify_agent_line(line);
  if (auto* reply = std::get_if<AgentReply>(&classified)) {
    pending.complete(reply->id, std::move(reply->outcome));
  } else if (auto* event = std::get_if<AgentEvent>(&classified)) {
    if (on_event && *on_event) {
      try {
        (*on_event)(event->event);
      } catch (...) {
        // The callback handles its own failures; one that escapes must not end the reading.
      }
    }
  }
}

// The writer has closed its end: POSIX pipes report it as the end of the file, Windows pipes as a
// broken pipe. Either way what came before it is the agent's last output, an unfinished last line
// included.
bool ends_output(const asio::error_code& error) {
  return error == asio::error::eof || error == asio::error::broken_pipe;
}

}  // namespace

runtime::Task<void> agent_reader_task(asio::readable_pipe output, std::shared_ptr<PendingReplies> pending,
                                      AgentEventCallback on_event, std::shared_ptr<ReaderEnd> end, ReaderPace pace) {
  ReaderEndGuard guard(pending, end);
  LineFramer framer;
  std::array<char, 8192> buffer;
  bool large_line = false;
  auto on_line = [&](std::string_view line) {
    handle_line(line, *pending, on_event);
    if (line.size() >= platform::kLargeAllocation) large_line = true;
    return true;
  };
  for (;;) {
    asio::error_code error;
    end->set_waiting_for_output(true);
    const std::size_t n =
        co_await output.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    end->set_waiting_for_output(false);
    if (error == asio::error::interrupted) continue;
    if (!framer.feed(std::string_view(buffer.data(), n), on_line)) break;  // a line was not UTF-8
    if (ends_output(error)) {
      framer.finish(on_line);
      break;
    }
    if (error) break;
    if (large_line) {
      // The line and its copies are gone; so is the room the framer grew for it.
      large_line = false;
      framer.release_spare();
      platform::give_back_free_memory();
    }
    if (pace) co_await pace();
  }
  // The waiting requests hear of the end first; then the output and the callback are released,
  // and only then is the end signalled.
  guard.fail_waiting();
  asio::error_code ignored;
  output.close(ignored);
  on_event.reset();
}

}  // namespace quorvan::agent
