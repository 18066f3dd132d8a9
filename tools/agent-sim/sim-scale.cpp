// The long chat of the scale switches, made anew at each start so its length is the switch's.
#include <algorithm>

#include "scale.hpp"
#include "sim.hpp"

namespace quorvan::agent_sim {

void Sim::add_long_chat_locked() {
  auto chat = long_conversation(options_.scale.chat_messages, now_ms());
  auto old = std::find_if(account_.chats.begin(), account_.chats.end(),
                          [](const Conversation& c) { return c.id == kLongChatId; });
  if (old != account_.chats.end()) *old = std::move(chat);
  else account_.chats.push_back(std::move(chat));
}

std::optional<std::pair<std::size_t, Conversation>> Sim::set_aside_long_chat_locked() {
  if (options_.scale.chat_messages == 0) return std::nullopt;
  auto it = std::find_if(account_.chats.begin(), account_.chats.end(),
                         [](const Conversation& c) { return c.id == kLongChatId; });
  if (it == account_.chats.end()) return std::nullopt;
  std::pair<std::size_t, Conversation> aside{static_cast<std::size_t>(it - account_.chats.begin()), std::move(*it)};
  account_.chats.erase(it);
  return aside;
}

}  // namespace quorvan::agent_sim
