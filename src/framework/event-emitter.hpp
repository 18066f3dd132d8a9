#pragma once
// Carries a named event with a JSON payload to every page listener of that name. The page bridge
// implements it; emit is callable from any thread.
#include "runtime/runtime.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>

#include <string_view>

namespace quorvan::framework {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  [[nodiscard]] virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Completes once the events emitted so far no longer stand in a long queue to the page. A
  // producer of many events (the agent's reader) waits here, so a page that falls behind slows
  // the producer down instead of letting events pile up.
  virtual runtime::Task<void> wait_for_room() { co_return; }

  // The same for a producer on the UI thread's event loop (the agent's reader there), UI thread
  // only: whether the queue has room now; `resume` to be called on the UI thread once it has room
  // again (asked only when it has none).
  virtual bool has_room() { return true; }
  // By value, so that an emitter with a queue can keep `resume`; this default, without one, only
  // calls it.
  virtual void when_room(std::function<void()> resume) { resume(); }  // NOLINT(performance-unnecessary-value-param)
  // UI thread: hands the events emitted so far to the pages now instead of at the next turn of
  // the loop, so that a page answer sent next does not overtake them.
  virtual void deliver_now() {}
};

}  // namespace quorvan::framework
