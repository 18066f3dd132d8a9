#include "agent/pending-replies.hpp"

#include <vector>

namespace quorvan::agent {

std::optional<runtime::OneShotReceiver<PendingReplies::Outcome>> PendingReplies::insert(std::uint64_t id) {
  auto [sender, receiver] = runtime::make_one_shot<Outcome>();
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  if (!entries_.try_emplace(id, std::move(sender)).second) return std::nullopt;
  return std::move(receiver);
}

bool PendingReplies::remove(std::uint64_t id) {
  runtime::OneShotSender<Outcome> dropped;  // released after the mutex
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return false;
  dropped = std::move(entry->second);
  entries_.erase(entry);
  return true;
}

bool PendingReplies::complete(std::uint64_t id, Outcome outcome) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return false;
  // A waiter that has gone away simply drops the outcome.
  entry->second.send(std::move(outcome));
  entries_.erase(entry);
  return true;
}

void PendingReplies::close(const std::string& text) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [id, sender] : entries_) sender.send(fail(text));
  entries_.clear();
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
