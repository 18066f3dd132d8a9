/*
 * Implements the request table: each method takes the mutex for one map step, and any callback it
 * must run is moved out first and called only after the lock is released, so a callback can
 * re-enter the table. One-shot senders are sent to while the lock is held.
 */
#include "agent/pending-replies.hpp"

#include "agent/protocol.hpp"

#include <vector>

namespace quorvan::agent {

std::optional<runtime::OneShotReceiver<PendingReplies::Outcome>> PendingReplies::insert(std::uint64_t id) {
  auto [sender, receiver] = runtime::make_one_shot<Outcome>();
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  // try_emplace leaves the sender unmoved when the id already exists, so a duplicate keeps the
  // first waiter's entry.
  if (!entries_.try_emplace(id, std::move(sender)).second) return std::nullopt;
  return std::move(receiver);
}

bool PendingReplies::insert(std::uint64_t id, Callback&& done) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  return entries_.try_emplace(id, std::move(done)).second;
}

bool PendingReplies::remove(std::uint64_t id) {
  Entry dropped;  // released after the mutex
  {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return false;
    dropped = std::move(entry->second);
    entries_.erase(entry);
  }
  // Only callback entries are failed here; a sender is simply destroyed along with `dropped`.
  if (auto* done = std::get_if<Callback>(&dropped); done && *done) (*done)(fail(std::string(kAgentNotRunning)));
  return true;
}

bool PendingReplies::complete(std::uint64_t id, Outcome outcome) {
  Callback done;
  {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return false;
    if (auto* sender = std::get_if<runtime::OneShotSender<Outcome>>(&entry->second)) {
      // A waiter that has gone away simply drops the outcome.
      sender->send(std::move(outcome));
      entries_.erase(entry);
      return true;
    }
    // The entry is not a sender, so it must be the callback, and std::get cannot throw here.
    done = std::move(std::get<Callback>(entry->second));
    entries_.erase(entry);
  }
  if (done) done(std::move(outcome));
  return true;
}

void PendingReplies::close(const std::string& text) {
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, entry] : entries_) {
      if (auto* sender = std::get_if<runtime::OneShotSender<Outcome>>(&entry)) {
        sender->send(fail(text));
      } else {
        // Callbacks are gathered and run after unlocking; senders are failed in place.
        callbacks.push_back(std::move(std::get<Callback>(entry)));
      }
    }
    entries_.clear();
  }
  for (auto& done : callbacks) {
    if (done) done(fail(text));
  }
}

std::size_t PendingReplies::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool PendingReplies::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace quorvan::agent
