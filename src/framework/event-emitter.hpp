#pragma once
// Carries a named event with a JSON payload to every page listener of that name. The page bridge
// implements it; emit is callable from any thread.
#include "runtime/runtime.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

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
};

}  // namespace quorvan::framework
