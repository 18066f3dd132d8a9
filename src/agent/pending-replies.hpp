#pragma once
// The requests of one agent process that wait for their replies: request number → the sending
// side of a one-shot reply slot, or a callback for a request sent without a task. The mutex is
// held for one map operation at a time (and, in the reader, for handing one outcome over to a
// slot), never across a wait; callbacks run after it is released.
//
// Once closed (its reader has ended) the table refuses new entries, so no request can be left
// waiting for a reply that nobody will ever read.
#include "runtime/one-shot.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace quorvan::agent {

class PendingReplies {
 public:
  using Outcome = Result<nlohmann::json>;
  // Called once with the outcome, on the thread of whoever completes the request: the reader, or
  // the writer when the line could not be written.
  using Callback = std::function<void(Outcome)>;

  // Registers request `id`; the returned receiver gets its outcome. nullopt once closed (or
  // when `id` is already waiting).
  std::optional<runtime::OneShotReceiver<Outcome>> insert(std::uint64_t id);
  // Registers request `id` with a callback instead. False once closed or when `id` is already
  // waiting; `done` is then left to the caller, neither taken nor called.
  bool insert(std::uint64_t id, Callback&& done);

  // Drops the entry of `id`: a slot's waiter sees it closed, a callback gets "the agent is not
  // running". False when there was none.
  bool remove(std::uint64_t id);

  // Hands `outcome` to the waiter of `id` and removes the entry. False when `id` has no entry.
  bool complete(std::uint64_t id, Outcome outcome);

  // Fails every waiting request with `text`, leaves the table empty, and refuses entries from
  // now on.
  void close(const std::string& text);

  std::size_t size() const;
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  using Entry = std::variant<runtime::OneShotSender<Outcome>, Callback>;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace quorvan::agent
