#include "agent/loop-reader.hpp"

#include "agent/line-framer.hpp"
#include "agent/protocol.hpp"
#include "platform/memory-trim.hpp"

#include <array>

namespace quorvan::agent {
namespace {

using nlohmann::json;

class LoopReader final : public std::enable_shared_from_this<LoopReader> {
 public:
  LoopReader(LoopReading loop, platform::PipeHandle output, std::shared_ptr<PendingReplies> pending,
             AgentEventCallback on_event, std::shared_ptr<ReaderEnd> end)
      : loop_(std::move(loop)),
        output_(output),
        pending_(std::move(pending)),
        on_event_(std::move(on_event)),
        end_(std::move(end)) {}
  LoopReader(const LoopReader&) = delete;
  LoopReader& operator=(const LoopReader&) = delete;
  // Released unfinished (the watches ended with the loop): the same end.
  ~LoopReader() { finish(); }

  // For a reader the loop never took: it owns nothing and ends nothing.
  void abandon() { ended_ = true; }

  // Called by the loop whenever the output has something; false once the reader has ended.
  bool on_ready(framework::InputWatch& watch) {
    watch_ = &watch;
    if (ended_) return false;
    end_->set_waiting_for_output(false);
    for (std::size_t round = 0; round < kLoopReadsPerWake; ++round) {
      const framework::InputRead got = watch.read(buffer_);
      if (got.drained) {
        end_->set_waiting_for_output(true);
        break;
      }
      if (got.failed) return finish();
      if (got.ended) {
        framer_.finish([this](std::string_view line) { return take_line(line); });
        return finish();
      }
      if (!framer_.feed(std::string_view(buffer_.data(), got.size),
                        [this](std::string_view line) { return take_line(line); })) {
        return finish();  // a line was not UTF-8
      }
      if (large_line_) {
        // The line and its copies are gone; so is the room the framer grew for it.
        large_line_ = false;
        framer_.release_spare();
        platform::give_back_free_memory();
      }
      if (loop_.has_room && !loop_.has_room()) {
        pause();
        break;
      }
    }
    // One hand-over of this wake's events, in this same turn of the loop.
    deliver_events();
    return true;
  }

 private:
  bool take_line(std::string_view line) {
    if (line.size() >= platform::kLargeAllocation) large_line_ = true;
    AgentLine classified = classify_agent_line(line);
    if (auto* reply = std::get_if<AgentReply>(&classified)) {
      deliver_events();
      pending_->complete(reply->id, std::move(reply->outcome));
    } else if (auto* event = std::get_if<AgentEvent>(&classified)) {
      if (on_event_ && *on_event_) {
        try {
          (*on_event_)(event->event);
        } catch (...) {
          // The callback handles its own failures; one that escapes must not end the reading.
        }
        events_waiting_ = true;
      }
    }
    return true;
  }

  void deliver_events() {
    if (!std::exchange(events_waiting_, false)) return;
    if (loop_.deliver_now) loop_.deliver_now();
  }

  void pause() {
    watch_->pause();
    std::weak_ptr<LoopReader> weak = weak_from_this();
    if (!loop_.when_room) return;
    loop_.when_room([weak] {
      if (auto self = weak.lock()) self->resume();
    });
  }

  void resume() {
    if (ended_ || watch_ == nullptr) return;
    watch_->resume();
  }

  // Always false, for on_ready to pass on.
  bool finish() {
    if (std::exchange(ended_, true)) return false;
    deliver_events();
    // The waiting requests hear of the end first; then the output and the callback are
    // released, and only then is the end signalled.
    pending_->close(std::string(kAgentNotRunning));
    platform::close_pipe(output_);
    on_event_.reset();
    end_->signal();
    return false;
  }

  LoopReading loop_;
  const platform::PipeHandle output_;
  std::shared_ptr<PendingReplies> pending_;
  AgentEventCallback on_event_;
  std::shared_ptr<ReaderEnd> end_;
  framework::InputWatch* watch_ = nullptr;  // the watch that owns this reader, once it has called
  LineFramer framer_;
  std::array<char, 8192> buffer_{};
  bool large_line_ = false;
  bool events_waiting_ = false;
  bool ended_ = false;
};

}  // namespace

bool start_loop_reader(LoopReading loop, platform::PipeHandle output, std::shared_ptr<PendingReplies> pending,
                       AgentEventCallback on_event, std::shared_ptr<ReaderEnd> end) {
  if (loop.watches == nullptr) return false;
  framework::InputWatches& watches = *loop.watches;
  auto reader =
      std::make_shared<LoopReader>(std::move(loop), output, std::move(pending), std::move(on_event), std::move(end));
  auto on_ready = [reader](framework::InputWatch& watch) { return reader->on_ready(watch); };
  if (watches.watch(output, std::move(on_ready))) return true;
  // Not taken over after all: the reader must neither close the pipe nor end anything.
  reader->abandon();
  return false;
}

}  // namespace quorvan::agent
