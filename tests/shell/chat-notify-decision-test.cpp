// The decision for each agent event: settings read anew, the window's state asked afresh, the
// order notification → page, the pending chat, and failures that change nothing for the page.
#include "chat-notify-app.hpp"
#include "shell/agent-events.hpp"
#include "shell/chat-notification.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace quorvan::shell {
namespace {

using chat_test::ChatApp;
using chat_test::ChatAppOptions;
using nlohmann::json;
using namespace std::chrono_literals;

// The base event: a new chat in conversation c-1 from Ana, previewing "Hello"; with no settings
// and a hidden window the cases expect it shown as "Quorvan Chat|Ana said Hello".
const json kHello = {{"event", "chat.new"}, {"conversationId", "c-1"}, {"from", "Ana"}, {"preview", "Hello"}};

// Returns a copy of the event with each key of the changes set, where null removes the key;
// "observer" is the exception, so a null observer stays in the event as a value. Example:
// with(kHello, {{"event", nullptr}}) drops "event" for the "no kind" case.
json with(json event, const json& changes) {
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null() && key != "observer") {
      event.erase(key);
    } else {
      event[key] = value;
    }
  }
  return event;
}

// Keeps only the journal's "show " lines, without that five-character prefix, so "show Quorvan
// Chat|Ana said Hello" becomes "Quorvan Chat|Ana said Hello"; "replace" and "emit" lines are left
// out.
std::vector<std::string> shows(ChatApp& app) {
  std::vector<std::string> out;
  for (const auto& line : app.journal.snapshot()) {
    if (line.starts_with("show ")) out.push_back(line.substr(5));
  }
  return out;
}

// The query counts in the table pin down the order of the check: visibility is asked first, and
// focus is asked only when visibility answered true. With no window, neither is asked.
TEST(ChatDecision, NotifiesOnlyForANewChatTheUserIsNotLookingAt) {
  const Result<bool> query_fails = fail("no answer");
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // file content; none: no file
    json event;
    bool has_window;
    Result<bool> visible;
    Result<bool> focused;
    std::optional<std::string> shown;  // "title|body", or none
    int visible_queries;
    int focused_queries;
  };
  // The title and body expected whenever the default, non-private notification is shown.
  const std::string hidden = "Quorvan Chat|Ana said Hello";
  const Case cases[] = {
      {"no settings, window hidden", std::nullopt, kHello, true, false, false, hidden, 1, 0},
      {"window in front and focused", std::nullopt, kHello, true, true, true, std::nullopt, 1, 1},
      {"window visible without focus", std::nullopt, kHello, true, true, false, hidden, 1, 1},
      {"focused but not visible: focus not asked", std::nullopt, kHello, true, false, true, hidden, 1, 0},
      {"no window", std::nullopt, kHello, false, true, true, hidden, 0, 0},
      {"visibility query fails", std::nullopt, kHello, true, query_fails, true, hidden, 1, 0},
      {"focus query fails", std::nullopt, kHello, true, true, query_fails, hidden, 1, 1},
      {"disabled", R"({"enabled":false})", kHello, true, false, false, std::nullopt, 1, 0},
      {"read along, not wanted", std::nullopt, with(kHello, {{"observer", true}}), true, false, false, std::nullopt, 1,
       0},
      {"read along, wanted", R"({"enabled":true,"observed":true})", with(kHello, {{"observer", true}}), true, false,
       false, hidden, 1, 0},
      {"observer as the text true", std::nullopt, with(kHello, {{"observer", "true"}}), true, false, false, hidden, 1,
       0},
      {"observer as the number 1", std::nullopt, with(kHello, {{"observer", 1}}), true, false, false, hidden, 1, 0},
      {"observer false", std::nullopt, with(kHello, {{"observer", false}}), true, false, false, hidden, 1, 0},
      {"observer null", std::nullopt, with(kHello, {{"observer", nullptr}}), true, false, false, hidden, 1, 0},
      {"private", R"({"enabled":true,"keepPrivate":true})", kHello, true, false, false, "Quorvan|New Chat", 1, 0},
      {"damaged settings mean the defaults", R"({"keepPrivate":true,"observed":true})",
       with(kHello, {{"observer", true}}), true, false, false, std::nullopt, 1, 0},
      {"another kind, window hidden", std::nullopt, with(kHello, {{"event", "chat.synced"}}), true, false, false,
       std::nullopt, 1, 0},
      {"kind in another case", std::nullopt, with(kHello, {{"event", "Chat.new"}}), true, false, false, std::nullopt, 1,
       0},
      {"kind not a text", std::nullopt, with(kHello, {{"event", 1}}), true, false, false, std::nullopt, 1, 0},
      {"no kind", std::nullopt, with(kHello, {{"event", nullptr}}), true, false, false, std::nullopt, 1, 0},
      {"another kind, window in view",
       std::nullopt,
       {{"event", "qr"}, {"text", "x"}},
       true,
       true,
       true,
       std::nullopt,
       1,
       1},
  };
  // A fresh app for each case, so its settings folder, query counters, journal and emitter all
  // start empty.
  for (const auto& c : cases) {
    ChatApp app;
    if (c.settings) app.write_settings(*c.settings);
    app.backend().has_window = c.has_window;
    app.set_window(c.visible, c.focused);

    // The checks follow at once, so the cases expect the show and the emit to be done by the time
    // on_agent_event returns.
    on_agent_event(app.handle(), c.event);

    const auto shown = shows(app);
    if (c.shown) {
      EXPECT_EQ(shown, std::vector<std::string>{*c.shown}) << c.name;
    } else {
      EXPECT_TRUE(shown.empty()) << c.name;
    }
    // For example, "focused but not visible" expects one visibility query and no focus query,
    // because a hidden window already settles the answer.
    EXPECT_EQ(app.window().visible_queries, c.visible_queries) << c.name;
    EXPECT_EQ(app.window().focused_queries, c.focused_queries) << c.name;
    // The page gets every event, unchanged, whatever was decided.
    ASSERT_EQ(app.emitter().taken().size(), 1u) << c.name;
    EXPECT_EQ(app.emitter().taken()[0], c.event) << c.name;
  }
}

// Without a data home, local_data_home fails and no settings file can be found. The defaults then
// notify for a chat that is not read along and stay quiet for one that is.
TEST(ChatDecision, WithoutASettingsFolderTheDefaultsDecide) {
  for (const bool observer : {false, true}) {
    ChatApp app;
    app.backend().data_home.reset();
    on_agent_event(app.handle(), with(kHello, {{"observer", observer}}));
    EXPECT_EQ(shows(app).size(), observer ? 0u : 1u) << "observer " << observer;
  }
}

// Each write to the settings file takes effect on the next event, so nothing read earlier may be
// cached between events.
TEST(ChatDecision, SettingsAreReadAnewForEveryEvent) {
  ChatApp app;
  app.write_settings(R"({"enabled":false})");
  on_agent_event(app.handle(), kHello);
  EXPECT_TRUE(shows(app).empty());

  app.write_settings(R"({"enabled":true,"keepPrivate":true})");
  on_agent_event(app.handle(), kHello);
  app.write_settings(R"({"enabled":true})");
  on_agent_event(app.handle(), kHello);
  EXPECT_EQ(shows(app), (std::vector<std::string>{"Quorvan|New Chat", "Quorvan Chat|Ana said Hello"}));

  // So is the window's state.
  app.set_window(true, true);
  // The window is now in front and focused, so this fourth event adds no show. The page still
  // receives all four events.
  on_agent_event(app.handle(), kHello);
  EXPECT_EQ(shows(app).size(), 2u);
  EXPECT_EQ(app.emitter().taken().size(), 4u);
}

// 3000 events spread over three conversations by i % 3; the last messages of c0, c1 and c2 are
// m2997, m2998 and m2999.
TEST(ChatDecision, ABurstOfMessagesLeavesOneReplacedNotificationPerConversation) {
  ChatAppOptions options;
  options.with_chat_toasts = true;
  ChatApp app(options);
  constexpr int kMessages = 3000;
  const auto burst_started = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) {
    on_agent_event(app.handle(), with(kHello, {{"conversationId", "c" + std::to_string(i % 3)},
                                               {"preview", "m" + std::to_string(i)}}));
  }
  // The length of the burst sets the bound on replacements checked below.
  const auto burst_took = std::chrono::steady_clock::now() - burst_started;
  // Other kinds never look at the settings, and every event still reaches the page.
  on_agent_event(app.handle(), json{{"event", "chat.synced"}});
  EXPECT_EQ(app.emitter().taken().size(), static_cast<std::size_t>(kMessages + 1));

  // The held ones follow within a few intervals; then each conversation shows its latest.
  std::this_thread::sleep_for(kToastConversationInterval + 4 * kToastOverallInterval + 300ms);
  // With ChatToasts present, every notification goes through show_replacing, so no plain show line
  // may appear.
  EXPECT_TRUE(shows(app).empty()) << "every show replaces the conversation's own";
  std::map<std::string, std::string> last;
  std::size_t replaced = 0;
  for (const auto& line : app.journal.snapshot()) {
    if (!line.starts_with("replace ")) continue;
    ++replaced;
    const auto bar = line.find('|');
    // For "replace c0|Quorvan Chat|Ana said m2997", the tag starts after the eight characters of
    // "replace " and ends at the first bar, giving "c0". The rest is title|body, and the map keeps
    // the last one seen for each tag.
    last[line.substr(8, bar - 8)] = line.substr(bar + 1);
  }
  // Each conversation shows at once, then at most once an interval while the burst lasts (on a
  // slow machine it can outlast one), then once more for what was held.
  const auto intervals = static_cast<std::size_t>(burst_took / kToastConversationInterval);
  // With a burst shorter than one interval, at most 3 × 2 = 6 replacements: one immediate and one
  // held for each conversation.
  EXPECT_LE(replaced, 3 * (2 + intervals)) << "the burst took " << intervals << " whole interval(s)";
  EXPECT_EQ(last, (std::map<std::string, std::string>{
                      {"c0", "Quorvan Chat|Ana said m2997"},
                      {"c1", "Quorvan Chat|Ana said m2998"},
                      {"c2", "Quorvan Chat|Ana said m2999"},
                  }));
  // The last event, i = 2999, had 2999 % 3 = 2, so c2 is the chat left pending.
  ASSERT_TRUE(app.pending());
  EXPECT_EQ(app.pending()->take()->conversation_id, "c2");
}

TEST(ChatDecision, EachNotificationOfAConversationSaysOnlyItsLatestMessage) {
  // 1, 2 and 50 messages in one conversation, spaced so that each shows at once (the burst test
  // above has those held back); the window is never looked at in between.
  struct Case {
    const char* name;
    const char* settings;
    int messages;
    std::string last_body;
  };
  const Case cases[] = {
      {"one message", R"({"enabled":true})", 1, "Ana said m0"},
      {"two messages", R"({"enabled":true})", 2, "Ana said m1"},
      {"fifty messages", R"({"enabled":true})", 50, "Ana said m49"},
      {"two, private", R"({"enabled":true,"keepPrivate":true})", 2, "New Chat"},
      {"fifty, private", R"({"enabled":true,"keepPrivate":true})", 50, "New Chat"},
  };
  for (const auto& c : cases) {
    ChatAppOptions options;
    options.with_chat_toasts = true;
    ChatApp app(options);
    app.write_settings(c.settings);
    // A scripted clock starting at 1000 s. Each step of two conversation intervals puts every
    // message outside the hold-back window, so each one shows at once.
    auto at = PendingChat::Clock::time_point(1000s);
    for (int i = 0; i < c.messages; ++i) {
      notify_chat_if_wanted_at(app.handle(), with(kHello, {{"preview", "m" + std::to_string(i)}}), [&] { return at; });
      at += 2 * kToastConversationInterval;
    }
    std::vector<std::string> bodies;
    for (const auto& line : app.journal.snapshot()) {
      if (!line.starts_with("replace c-1|")) continue;
      // Searching from index 12 skips "replace c-1|" and finds the bar between the title and the
      // body.
      const auto bar = line.find('|', 12);
      bodies.push_back(line.substr(bar + 1));
    }
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(c.messages)) << c.name;
    EXPECT_EQ(bodies.back(), c.last_body) << c.name;
    for (const auto& body : bodies) {
      // A body never spans lines, even after many messages in one conversation.
      EXPECT_EQ(body.find('\n'), std::string::npos) << c.name << ": " << body;
    }
  }
}

// The journal gives the order: show, then emit. pending_at_show proves that PendingChat was
// already set when the show happened.
TEST(ChatDecision, ThePendingChatIsRecordedBeforeTheNotificationAndThePageHearsLast) {
  ChatApp app;
  const auto before = PendingChat::Clock::now();
  on_agent_event(app.handle(), kHello);
  const auto after = PendingChat::Clock::now();

  EXPECT_EQ(app.journal.snapshot(), (std::vector<std::string>{"show Quorvan Chat|Ana said Hello", "emit agent-event"}));
  ASSERT_TRUE(app.journal.pending_at_show) << "recorded before the notification was shown";
  EXPECT_EQ(app.journal.pending_at_show->conversation_id, "c-1");
  // shown_at falls between the two clock readings, so on_agent_event stamps the pending chat with
  // the real clock.
  EXPECT_GE(app.journal.pending_at_show->shown_at, before);
  EXPECT_LE(app.journal.pending_at_show->shown_at, after);
}

TEST(ChatDecision, EveryKeyOfTheEventReachesThePageUnchanged) {
  ChatApp app;
  // The event carries extra keys, a nested array holding a null, a false observer and padded text.
  // Comparing dump() texts checks that the page receives exactly the same serialized event.
  const json event = with(kHello, {{"messageId", "m-9"},
                                   {"sentAt", 1700000000123},
                                   {"observer", false},
                                   {"extra", {{"nested", json::array({1, 2.5, "three", nullptr})}}},
                                   {"preview", "  padded  "}});
  on_agent_event(app.handle(), event);
  ASSERT_EQ(app.emitter().taken().size(), 1u);
  EXPECT_EQ(app.emitter().taken()[0].dump(), event.dump());
}

// Only a non-empty text id replaces the pending chat. With any other id, the notification still
// shows, but the earlier entry c-0 and its time stay as they were.
TEST(ChatDecision, OnlyANonEmptyTextIdReplacesThePendingChat) {
  const auto earlier = PendingChat::Clock::time_point(1000s);
  const auto now = PendingChat::Clock::time_point(2000s);
  struct Case {
    const char* name;
    json id;  // null: the key is missing
    std::string pending_after;
  };
  const Case cases[] = {
      {"a text id", "c-2", "c-2"}, {"missing", nullptr, "c-0"},           {"empty", "", "c-0"},
      {"a number", 42, "c-0"},     {"an object", {{"id", "c-2"}}, "c-0"}, {"one character", "x", "x"},
  };
  for (const auto& c : cases) {
    ChatApp app;
    app.pending()->put("c-0", earlier);
    json event = kHello;
    // A null in the table means the key is erased, not set to null.
    if (c.id.is_null()) {
      event.erase("conversationId");
    } else {
      event["conversationId"] = c.id;
    }
    notify_chat_if_wanted_at(app.handle(), event, [&] { return now; });

    EXPECT_EQ(shows(app).size(), 1u) << c.name << ": the notification is shown all the same";
    auto entry = app.pending()->take();
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->conversation_id, c.pending_after) << c.name;
    // The time changes only when the id changed: it stays earlier for c-0 and becomes now for a
    // new id.
    EXPECT_EQ(entry->shown_at, c.pending_after == "c-0" ? earlier : now) << c.name;
  }
}

// The second notification, at 10 s + 7 s = 17 s, overwrites the first pending chat.
TEST(ChatDecision, TwoNotificationsInARowLeaveTheSecondChatPending) {
  ChatApp app;
  auto at = PendingChat::Clock::time_point(10s);
  notify_chat_if_wanted_at(app.handle(), kHello, [&] { return at; });
  at += 7s;
  notify_chat_if_wanted_at(app.handle(), with(kHello, {{"conversationId", "c-2"}}), [&] { return at; });
  auto entry = app.pending()->take();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->conversation_id, "c-2");
  EXPECT_EQ(entry->shown_at, PendingChat::Clock::time_point(17s));
}

TEST(ChatDecision, NoNotificationLeavesThePendingChatAlone) {
  const auto earlier = PendingChat::Clock::time_point(5s);
  // Once with notifications disabled, and once enabled but with the window in view. Neither shows,
  // so c-0 must stay pending.
  for (const char* settings : {R"({"enabled":false})", R"({"enabled":true})"}) {
    ChatApp app;
    app.write_settings(settings);
    app.set_window(true, true);  // looked at; with notifications off this makes no difference
    app.pending()->put("c-0", earlier);
    on_agent_event(app.handle(), with(kHello, {{"conversationId", "c-9"}}));
    auto entry = app.pending()->take();
    ASSERT_TRUE(entry) << settings;
    EXPECT_EQ(entry->conversation_id, "c-0") << settings;
    EXPECT_TRUE(shows(app).empty()) << settings;
  }
}

// Both the notification plug-in and the emitter report failure for every call.
TEST(ChatDecision, AFailedNotificationOrEmissionUndoesNothing) {
  ChatApp app;
  app.notifications->refuse = true;
  app.emitter().refuse = true;
  on_agent_event(app.handle(), kHello);
  on_agent_event(app.handle(), with(kHello, {{"conversationId", "c-2"}}));
  // Four lines means a show and an emit for each of the two events, so a failed show does not stop
  // the emit. The pending chat still moves to c-2.
  EXPECT_EQ(app.journal.snapshot().size(), 4u);
  auto entry = app.pending()->take();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->conversation_id, "c-2");
}

// With no notification plug-in and no PendingChat state, the decision path has neither to use, yet
// each event is still emitted once.
TEST(ChatDecision, WithoutNotificationsOrPendingChatThePageStillHearsEveryEvent) {
  ChatAppOptions options;
  options.with_notifications = false;
  options.with_pending_chat = false;
  ChatApp app(options);
  on_agent_event(app.handle(), kHello);
  on_agent_event(app.handle(), {{"event", "gallery.progress"}, {"done", 3}});
  EXPECT_EQ(app.journal.snapshot(), (std::vector<std::string>{"emit agent-event", "emit agent-event"}));
}

// Only true for both visibility and focus counts as in view. A failed query counts as not in view,
// and so does a null window.
TEST(WindowInView, OnlyAVisibleFocusedWindowCounts) {
  chat_test::ScriptedWindow window;
  const Result<bool> fails = fail("gone");
  struct Case {
    Result<bool> visible, focused;
    bool in_view;
  };
  const Case cases[] = {{true, true, true},   {true, false, false}, {false, true, false},
                        {fails, true, false}, {true, fails, false}, {fails, fails, false}};
  for (const auto& c : cases) {
    window.visible = c.visible;
    window.focused = c.focused;
    EXPECT_EQ(window_in_view(&window), c.in_view);
  }
  EXPECT_FALSE(window_in_view(nullptr));
}

// The trace values are the texts "true" and "false", not JSON booleans, beside the fixed kind
// "chat".
TEST(RenderTrace, CarriesTextsNotBooleans) {
  EXPECT_EQ(render_trace_kv(false, false).dump(), R"({"kind":"chat","private":"false","truncated":"false"})");
  EXPECT_EQ(render_trace_kv(true, false).dump(), R"({"kind":"chat","private":"true","truncated":"false"})");
  EXPECT_EQ(render_trace_kv(false, true).dump(), R"({"kind":"chat","private":"false","truncated":"true"})");
}

}  // namespace
}  // namespace quorvan::shell
