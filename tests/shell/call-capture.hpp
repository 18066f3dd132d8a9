#pragma once
// A page call for the dispatcher, with its answer captured.
#include "framework/invocation.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace quorvan::test {

// Resolved with a value, or rejected with a text.
using Answer = std::variant<nlohmann::json, std::string>;

struct PageCall {
  framework::Invocation invocation;
  std::shared_future<Answer> answer;

  PageCall(std::string command, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answer = promise->get_future().share();
    invocation.command = std::move(command);
    invocation.args = std::move(args);
    invocation.window_label = "main";
    invocation.responder = framework::Responder([promise](nlohmann::json v) { promise->set_value(std::move(v)); },
                                                [promise](std::string e) { promise->set_value(std::move(e)); });
  }

  bool answered_within(std::chrono::milliseconds limit) const {
    return answer.wait_for(limit) == std::future_status::ready;
  }
  // The rejection text, or nullopt when the call resolved (or is unanswered after 20 s).
  std::optional<std::string> error() const {
    if (!answered_within(std::chrono::seconds(20))) return std::nullopt;
    if (auto* e = std::get_if<std::string>(&answer.get())) return *e;
    return std::nullopt;
  }
  std::optional<nlohmann::json> value() const {
    if (!answered_within(std::chrono::seconds(20))) return std::nullopt;
    if (auto* v = std::get_if<nlohmann::json>(&answer.get())) return *v;
    return std::nullopt;
  }
};

}  // namespace quorvan::test
