#pragma once
// A page command on its way to the shell, and the one-time answer to it.
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace quorvan::framework {

class AppHandle;

// Answers one page call. Copies share the answer; only the first resolve or reject of any copy
// counts, from whichever thread comes first. When the last copy is dropped without an answer,
// the page bridge rejects the call with "the command ended without an answer", so a page never
// waits for a responder that nobody holds any more.
class Responder {
 public:
  using Resolve = std::function<void(nlohmann::json)>;
  using Reject = std::function<void(std::string)>;

  Responder() = default;
  Responder(Resolve resolve, Reject reject) : state_(std::make_shared<State>(std::move(resolve), std::move(reject))) {}

  // Each returns false when the call was already answered (or the responder is empty).
  bool resolve(nlohmann::json value) const {
    if (!claim()) return false;
    if (state_->resolve) state_->resolve(std::move(value));
    return true;
  }
  bool reject(std::string error) const {
    if (!claim()) return false;
    if (state_->reject) state_->reject(std::move(error));
    return true;
  }
  bool answered() const { return !state_ || state_->answered.load(); }

 private:
  struct State {
    State(Resolve r, Reject j) : resolve(std::move(r)), reject(std::move(j)) {}
    Resolve resolve;
    Reject reject;
    std::atomic<bool> answered{false};
  };
  bool claim() const { return state_ && !state_->answered.exchange(true); }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;
  std::string window_label;
  Responder responder;
};

// Returns false when the command is not the shell's; the framework then answers the call itself.
using InvokeHandler = std::function<bool(AppHandle, Invocation&)>;

}  // namespace quorvan::framework
