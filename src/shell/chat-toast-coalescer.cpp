/*
 * Keeps one entry per conversation tag with its latest held wording, and shows entries in
 * first-come order under two gaps. There is one second between shows of the same conversation and
 * 200 ms between any two shows. offer stores the wording and returns a show only when it is due
 * and no other entry has waited longer. take_due empties the queue in order up to `now`, and
 * next_due tells the caller when to call again.
 */
#include "shell/chat-toast-coalescer.hpp"

#include <algorithm>

namespace quorvan::shell {

ChatToastCoalescer::Clock::time_point ChatToastCoalescer::due_of(const Entry& entry) const {
  // An entry never shown, before any show at all, is due at once. For example, with tag A shown at
  // 0 ms and any show at 900 ms, A is due at max(1000, 1100) = 1100 ms.
  Clock::time_point due{};
  if (entry.shown_at) due = *entry.shown_at + kToastConversationInterval;
  if (last_show_) due = std::max(due, *last_show_ + kToastOverallInterval);
  return due;
}

ToastShow ChatToastCoalescer::show(const std::string& tag, Entry& entry, Clock::time_point now) {
  ChatNotificationText text = std::move(*entry.held);
  // Once reset, the entry is no longer held, so the queue scans skip it until the next offer.
  entry.held.reset();
  entry.shown_at = now;
  last_show_ = now;
  return ToastShow{tag, std::move(text.title), std::move(text.body), text.truncated, entry.keep_private};
}

std::optional<ToastShow> ChatToastCoalescer::offer(const std::string& tag, ChatNotificationText text, bool keep_private,
                                                   Clock::time_point now) {
  Entry& entry = entries_[tag];
  // A place in line is taken only when the entry starts holding. A newer wording for a held entry
  // keeps the earlier place.
  if (!entry.held) entry.waiting_since = next_wait_++;
  entry.held = std::move(text);
  entry.keep_private = keep_private;
  if (now < due_of(entry)) return std::nullopt;
  // Something that waited longer goes first; this one waits its turn behind it.
  for (const auto& [other_tag, other] : entries_) {
    // This check keeps the strict first-come order: an entry never jumps ahead of one that is held
    // and waited longer.
    if (other_tag != tag && other.held && other.waiting_since < entry.waiting_since) return std::nullopt;
  }
  return show(tag, entry, now);
}

std::vector<ToastShow> ChatToastCoalescer::take_due(Clock::time_point now) {
  std::vector<ToastShow> shows;
  for (;;) {
    Entry* next = nullptr;
    const std::string* next_tag = nullptr;
    for (auto& [tag, entry] : entries_) {
      if (!entry.held) continue;
      if (next == nullptr || entry.waiting_since < next->waiting_since) {
        next = &entry;
        next_tag = &tag;
      }
    }
    // The queue stops at its oldest held entry, even when a later one would already be due.
    if (next == nullptr || now < due_of(*next)) break;
    shows.push_back(show(*next_tag, *next, now));
  }
  return shows;
}

std::optional<ChatToastCoalescer::Clock::time_point> ChatToastCoalescer::next_due() const {
  const Entry* first = nullptr;
  for (const auto& [tag, entry] : entries_) {
    if (entry.held && (first == nullptr || entry.waiting_since < first->waiting_since)) first = &entry;
  }
  if (first == nullptr) return std::nullopt;
  return due_of(*first);
}

// last_show_ and next_wait_ stay as they are, so the 200 ms overall gap still holds after
// clearing.
void ChatToastCoalescer::clear() { entries_.clear(); }

}  // namespace quorvan::shell
