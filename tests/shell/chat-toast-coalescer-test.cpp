// Coalescing chat notifications under a stream of messages: what is shown, when, and how it reads.
#include "shell/chat-toast-coalescer.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorvan::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ChatToastCoalescer::Clock;

// Feeds ChatToastCoalescer with explicit time points and checks what it shows at once, what it
// holds and what take_due releases later. said builds the untruncated wording a message would
// have, so only the body differs between offers. Within a conversation a held message is replaced
// by later ones, next_due tells the caller when to call take_due, and clear drops everything held.
ChatNotificationText said(const std::string& who, const std::string& what) {
  return ChatNotificationText{"Quorvan Chat", who + " said " + what, false};
}

TEST(ChatToastCoalescer, TheFirstMessageShowsAtOnceAndFollowersReplaceItWithTheLatestWording) {
  ChatToastCoalescer toasts;
  const Clock::time_point t0 = Clock::time_point{} + 1000h;
  auto first = toasts.offer("c1", said("Ana", "one"), false, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag, "c1");
  EXPECT_EQ(first->title, "Quorvan Chat");
  EXPECT_EQ(first->body, "Ana said one");

  // Ten milliseconds after a show for c1, a new message is held and offer returns nothing.
  EXPECT_FALSE(toasts.offer("c1", said("Ana", "two"), false, t0 + 10ms)) << "held: shown within the second";
  EXPECT_FALSE(toasts.offer("c1", said("Ana", "three"), false, t0 + 20ms));
  // The hold ends kToastConversationInterval after the last show, here t0 + 1 s, so at 999 ms
  // take_due still returns nothing and at 1 s it returns only "three".
  EXPECT_EQ(toasts.next_due(), t0 + kToastConversationInterval);
  EXPECT_TRUE(toasts.take_due(t0 + 999ms).empty());
  auto due = toasts.take_due(t0 + 1s);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].tag, "c1");
  EXPECT_EQ(due[0].body, "Ana said three") << "the latest wording alone";
  EXPECT_FALSE(toasts.next_due()) << "nothing more held";

  auto later = toasts.offer("c1", said("Ana", "four"), true, t0 + 5s);
  ASSERT_TRUE(later) << "after the interval a message shows at once";
  EXPECT_EQ(later->body, "Ana said four");
  // keep_private given to offer is carried on the shown toast.
  EXPECT_TRUE(later->keep_private);

  EXPECT_FALSE(toasts.offer("c1", said("Ana", "five"), false, t0 + 5s + 10ms));
  // The held "five" is discarded and never shown; after that, a message more than the interval
  // after the last show appears at once.
  toasts.clear();
  EXPECT_FALSE(toasts.next_due()) << "once the user has looked, nothing held is shown";
  auto fresh = toasts.offer("c1", said("Ana", "six"), false, t0 + 10s);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, "Ana said six");
}

// One million offers over ten conversations, with take_due polled every 10000 messages, then a
// drain that jumps the clock to each next_due.
TEST(ChatToastCoalescer, AMillionMessagesInTenConversationsShowAFewNotificationsAtABoundedRate) {
  ChatToastCoalescer toasts;
  const Clock::time_point t0 = Clock::time_point{} + 1000h;
  std::vector<std::pair<Clock::time_point, ToastShow>> shown;
  // One message every microsecond, in ten conversations, for one second; the timer looks every 10 ms.
  Clock::time_point now = t0;
  for (int i = 0; i < 1'000'000; ++i) {
    now = t0 + std::chrono::microseconds(i);
    // Message i goes to conversation c(i mod 10), so the last message for c9 is 999999 and for c0
    // is 999990.
    if (auto show = toasts.offer("c" + std::to_string(i % 10), said("B", std::to_string(i)), false, now)) {
      shown.emplace_back(now, *show);
    }
    if (i % 10000 == 0) {
      for (auto& show : toasts.take_due(now)) shown.emplace_back(now, show);
    }
  }
  // Advancing now to each next_due until nothing is held is how the final wording of every
  // conversation gets shown.
  while (auto next = toasts.next_due()) {
    now = *next;
    for (auto& show : toasts.take_due(now)) shown.emplace_back(now, show);
  }
  // Every conversation ends with its latest message on screen.
  std::map<std::string, std::string> final_body;
  for (const auto& [at, show] : shown) final_body[show.tag] = show.body;
  ASSERT_EQ(final_body.size(), 10u);
  EXPECT_EQ(final_body["c9"], "B said 999999");
  EXPECT_EQ(final_body["c0"], "B said 999990");
  // At most one show per 200 ms overall, and per conversation one a second.
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i].first - shown[i - 1].first, kToastOverallInterval);
  EXPECT_LE(shown.size(), 30u);
}

}  // namespace
}  // namespace quorvan::shell
