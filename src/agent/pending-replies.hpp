#pragma once
// The requests of one agent process that wait for their replies: request number → the sending
// side of a one-shot reply slot. The mutex is held for one map operation at a time (and, in the
// reader, for handing one outcome over), never across a wait.
//
// Once closed (its reader has ended) the table refuses new entries, so no request can be left
// waiting for a reply that nobody will ever read.
#include "runtime/one-shot.hpp"
#include "support/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quorvan::agent {

class PendingReplies {
 public:
  using Outcome = Result<nlohmann::json>;

  // Registers request `id`; the returned receiver gets its outcome. nullopt once closed (or
  // when `id` is already waiting).
  std::optional<runtime::OneShotReceiver<Outcome>> insert(std::uint64_t id);

  // Drops the entry of `id` (its waiter sees the slot closed). False when there was none.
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
  std::unordered_map<std::uint64_t, runtime::OneShotSender<Outcome>> entries_;
};

}  // namespace quorvan::agent
