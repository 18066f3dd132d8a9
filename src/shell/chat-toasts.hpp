#pragma once
// The shell's managed state for chat notifications under load: the settings as last read, and
// the coalescer with the timer that shows what it holds back. Its mutex is held only for one
// step of the coalescer, never across a wait.
#include "shell/chat-toast-coalescer.hpp"
#include "settings/notify-settings-cache.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace quorvan::shell {

class ChatToasts {
 public:
  settings::NotifySettingsCache settings;

  struct Offered {
    std::optional<ToastShow> now;
    bool start_timer = false;  // something is held and no timer runs yet: the caller starts one
  };
  Offered offer(const std::string& tag, ChatNotificationText text, bool keep_private,
                ChatToastCoalescer::Clock::time_point now);

  // For the timer: the shows due now, and when to look again (none: the timer ends).
  struct Due {
    std::vector<ToastShow> shows;
    std::optional<ChatToastCoalescer::Clock::time_point> next;
  };
  Due take_due(ChatToastCoalescer::Clock::time_point now);

  void clear();

 private:
  std::mutex mutex_;
  ChatToastCoalescer coalescer_;
  bool timer_running_ = false;
};

}  // namespace quorvan::shell
