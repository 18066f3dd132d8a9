#pragma once
// Carries a named event with a JSON payload to every page listener of that name. The page bridge
// implements it; emit is callable from any thread.
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quorvan::framework {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace quorvan::framework
