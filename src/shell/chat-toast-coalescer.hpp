#pragma once
// Which chat notifications are shown, and when, while messages keep coming: one notification per
// conversation, replaced by the next with the wording of the latest message alone, no
// conversation's notification changed more than once a second, and no more than five shows a
// second overall. What cannot be shown at once is held and shown when its time comes,
// with whatever arrived meanwhile. Pure: the caller passes the time and does the showing.
#include "shell/chat-notification-text.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::shell {

inline constexpr std::chrono::milliseconds kToastConversationInterval{1000};
inline constexpr std::chrono::milliseconds kToastOverallInterval{200};

struct ToastShow {
  std::string tag;  // the conversation: a show replaces the one shown before under this tag
  std::string title;
  std::string body;
  bool truncated = false;     // the wording cut the preview
  bool keep_private = false;  // worded without sender or content
};

class ChatToastCoalescer {
 public:
  using Clock = std::chrono::steady_clock;

  // One message that raises a notification, in conversation `tag` (empty when the event named
  // none). The show that is due now, if any; otherwise it is held.
  std::optional<ToastShow> offer(const std::string& tag, ChatNotificationText text, bool keep_private,
                                 Clock::time_point now);
  // The held shows whose time has come, in the order their conversations first waited.
  std::vector<ToastShow> take_due(Clock::time_point now);
  // When the next held show may go; none when nothing is held.
  std::optional<Clock::time_point> next_due() const;
  // The user is looking at the chats: what is held back is dropped.
  void clear();

 private:
  struct Entry {
    std::optional<Clock::time_point> shown_at;
    std::optional<ChatNotificationText> held;  // the latest wording, waiting for its turn
    bool keep_private = false;
    std::uint64_t waiting_since = 0;  // order among held entries
  };
  Clock::time_point due_of(const Entry& entry) const;
  ToastShow show(const std::string& tag, Entry& entry, Clock::time_point now);

  std::map<std::string, Entry> entries_;
  std::optional<Clock::time_point> last_show_;
  std::uint64_t next_wait_ = 0;
};

}  // namespace quorvan::shell
