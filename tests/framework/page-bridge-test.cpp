// The page's calls through the bridge: who may call what, what the page is told, and events.
#include "bridge-fixture.hpp"

#include "framework/framework-commands.hpp"
#include "framework/script-interface.hpp"
#include <asio/co_spawn.hpp>

#include <future>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace quorvan::framework {
namespace {

using nlohmann::json;
using testing::BridgeFixture;

// The shell's handler as the real one behaves: its four commands, nothing else.
bool shell_handler(AppHandle, Invocation& call) {
  // Drives the page-to-native bridge through BridgeFixture, which stands in for the backend, a
  // recording event sink and the dialog, autostart and notification plugins: invoke sends one
  // command as a given window and origin, post sends raw call text, and each returns an answer
  // whose value or error is read at once or after a later resolve. Emitted events are queued and
  // reach the sink only when the fixture's UI queue runs, so tests call run_pending before
  // checking delivered and batches. shell_handler echoes the command and its arguments for its
  // four names and declines all others.
  static const std::vector<std::string> kShell = {"agent_request", "qr_svg", "chat_notify_get", "chat_notify_set"};
  // Returning false tells the bridge the command is not the shell's, which the bridge answers as
  // Command <name> not found.
  if (std::find(kShell.begin(), kShell.end(), call.command) == kShell.end()) return false;
  call.responder.resolve(json{{"shell", call.command}, {"args", call.args}});
  return true;
}

struct PermissionCase {
  std::string command;
  json args;
  std::string window;
  bool local;
  // A case expects exactly one of value and error; both are compared, so the other must stay
  // empty.
  std::optional<json> value;         // resolved with
  std::optional<std::string> error;  // or rejected with
};

TEST(PageBridge, RunsOnlyWhatThePermissionSetGrantsAndAlwaysTheShellsOwnCommands) {
  // The shell's four pass from any window as long as the document is local; framework commands
  // need a grant for the calling window, so app|version passes in main and is refused in settings.
  // A name the set grants but the framework lacks, such as menu|new, is not found rather than
  // refused, and a non-local document is refused even the shell's commands, with its own text.
  const std::vector<PermissionCase> cases = {
      // The shell's four reach its handler whatever the set holds.
      {"agent_request",
       {{"cmd", "status"}},
       "main",
       true,
       json{{"shell", "agent_request"}, {"args", {{"cmd", "status"}}}},
       {}},
      {"qr_svg", {{"text", "x"}}, "main", true, json{{"shell", "qr_svg"}, {"args", {{"text", "x"}}}}, {}},
      {"chat_notify_get",
       json::object(),
       "main",
       true,
       json{{"shell", "chat_notify_get"}, {"args", json::object()}},
       {}},
      {"chat_notify_set",
       json::object(),
       "other",
       true,
       json{{"shell", "chat_notify_set"}, {"args", json::object()}},
       {}},
      // A plain name the shell does not know.
      {"open_sesame", json::object(), "main", true, {}, "Command open_sesame not found"},
      // Granted framework commands run.
      {"app|version", json::object(), "main", true, json("0.2.65"), {}},
      {"app|name", json::object(), "main", true, json("Quorvan Desktop"), {}},
      {"app|identifier", json::object(), "main", true, json("app.quorvan.desktop"), {}},
      // Granted, but for the window "main" only.
      {"app|version",
       json::object(),
       "settings",
       true,
       {},
       "app|version not allowed: the page has no permission for it"},
      // Never granted: the save dialog, anything of the updater, anything that changes a window.
      {"dialog|save", json::object(), "main", true, {}, "dialog|save not allowed: the page has no permission for it"},
      {"updater|check",
       json::object(),
       "main",
       true,
       {},
       "updater|check not allowed: the page has no permission for it"},
      {"updater|download_and_install",
       json::object(),
       "main",
       true,
       {},
       "updater|download_and_install not allowed: the page has no permission for it"},
      {"window|set_title",
       {{"value", "x"}},
       "main",
       true,
       {},
       "window|set_title not allowed: the page has no permission for it"},
      {"window|set_size",
       json::object(),
       "main",
       true,
       {},
       "window|set_size not allowed: the page has no permission for it"},
      {"shell|open", json::object(), "main", true, {}, "shell|open not allowed: the page has no permission for it"},
      // Granted but not something this framework does.
      {"menu|new", json::object(), "main", true, {}, "Command menu|new not found"},
      // A document that is not the embedded page gets nothing, the shell's commands included.
      {"app|version",
       json::object(),
       "main",
       false,
       {},
       "app|version not allowed: the calling document is not the application's page"},
      {"agent_request",
       {{"cmd", "status"}},
       "main",
       false,
       {},
       "agent_request not allowed: the calling document is not the application's page"},
  };
  BridgeFixture fixture(shell_handler);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " in " + c.window + (c.local ? " (local)" : " (remote)"));
    auto answer = fixture.invoke(c.command, c.args, c.window, c.local);
    // Every case here is answered before invoke returns, since shell_handler and these framework
    // commands resolve at once.
    ASSERT_TRUE(answer->answered());
    EXPECT_EQ(answer->value, c.value);
    EXPECT_EQ(answer->error, c.error);
  }
}

TEST(PageBridge, AShellCommandUnknownToAMissingHandlerIsNotFound) {
  // Without a handler a shell name is not found, just like an unknown one.
  BridgeFixture fixture;  // no invoke handler at all
  EXPECT_EQ(fixture.invoke("agent_request")->error, "Command agent_request not found");
}

TEST(PageBridge, AHandlerThatThrowsIsAnsweredAndNothingEscapes) {
  // The exception stops inside the bridge and the page gets a fixed failure text, without the
  // exception's message.
  BridgeFixture fixture([](AppHandle, Invocation&) -> bool { throw std::runtime_error("boom"); });
  EXPECT_EQ(fixture.invoke("qr_svg")->error, "Command qr_svg failed");
}

TEST(PageBridge, AnswersAHandlerGivesLaterFromAnotherThread) {
  std::optional<Responder> kept;
  BridgeFixture fixture([&](AppHandle, Invocation& call) {
    // Copying the responder keeps the call open after the handler returns true without answering.
    kept = call.responder;
    return true;
  });
  auto answer = fixture.invoke("agent_request", {{"cmd", "status"}});
  EXPECT_FALSE(answer->answered());
  // The thread is joined before the check, so the answer written from it is visible here.
  std::thread([&] { kept->resolve(json{{"linked", true}}); }).join();
  EXPECT_EQ(answer->value, (json{{"linked", true}}));
  // A second answer is ignored.
  EXPECT_FALSE(kept->reject("late"));
  EXPECT_FALSE(answer->error);
}

TEST(PageBridge, MalformedCallsAreRefusedWithAClearText) {
  BridgeFixture fixture(shell_handler);
  // Each must fail with a text starting invalid page call: empty, not JSON, not an object, no cmd,
  // a non-text cmd, nesting 200 deep, and a byte that is not UTF-8.
  const std::vector<std::string> bad = {
      "",
      "not json",
      "[1,2]",
      "\"agent_request\"",
      R"({"args":{}})",
      R"({"cmd":5})",
      std::string(200, '[') + std::string(200, ']'),        // deeper than any page call
      "{\"cmd\":\"qr_svg\",\"args\":{\"text\":\"\xff\"}}",  // not UTF-8
  };
  for (const auto& text : bad) {
    // Only the first 40 characters go into the trace, which keeps the 400-character nesting case
    // readable.
    SCOPED_TRACE(text.substr(0, 40));
    auto answer = fixture.post(text);
    ASSERT_TRUE(answer->error);
    EXPECT_TRUE(answer->error->starts_with("invalid page call"));
  }
  // Missing or null arguments become an empty object.
  EXPECT_EQ(fixture.post(R"({"cmd":"chat_notify_get"})")->value,
            (json{{"shell", "chat_notify_get"}, {"args", json::object()}}));
  EXPECT_EQ(fixture.post(R"({"cmd":"chat_notify_get","args":null})")->value,
            (json{{"shell", "chat_notify_get"}, {"args", json::object()}}));
}

TEST(PageBridge, ACallOverTheSizeLimitIsRefusedAndOneAtTheLimitIsRead) {
  BridgeFixture fixture(shell_handler);
  // The padding sits inside a string argument, so the call stays valid JSON at any length.
  const std::string head = R"({"cmd":"chat_notify_get","args":{"pad":")";
  const std::string tail = R"("}})";
  // Pads so that head, padding and tail together are exactly kPageCallLimit bytes.
  std::string at_limit = head + std::string(framework::kPageCallLimit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_limit.size(), framework::kPageCallLimit);
  auto read = fixture.post(at_limit);
  EXPECT_TRUE(read->value) << "a call of exactly the limit is taken";

  // insert changes at_limit in place, adding one more x inside the padding: still valid JSON, one
  // byte over, so only the size can cause the refusal.
  auto refused = fixture.post(at_limit.insert(head.size(), "x"));
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(*refused->error, "the page call is too large: the limit is 64 MiB");
}

TEST(PageEvents, ReachEveryListenerOfTheirNameInEveryWindowAndNoOther) {
  BridgeFixture fixture;
  // listen answers with the handler id it was given.
  ASSERT_EQ(fixture.invoke("event|listen", {{"event", "agent-event"}, {"handler", 1}})->value, json(1));
  ASSERT_EQ(fixture.invoke("event|listen", {{"event", "agent-event"}, {"handler", 2}})->value, json(2));
  ASSERT_EQ(fixture.invoke("event|listen", {{"event", "open-chat"}, {"handler", 3}})->value, json(3));
  // Two listeners for one name in main are counted separately.
  EXPECT_EQ(fixture.bridge->listener_count("main", "agent-event"), 2u);

  // emit succeeds for a valid name whether or not anyone listens.
  ASSERT_TRUE(AppHandle(fixture.core).emit("agent-event", json{{"event", "qr"}, {"text", "<b>&"}}));
  ASSERT_TRUE(AppHandle(fixture.core).emit("agent-exited", json::object()));  // nobody listens
  // Emitting only queues; nothing reaches the sink until the UI queue runs.
  EXPECT_TRUE(fixture.sink->delivered.empty()) << "delivery waits for the UI thread";
  fixture.backend->ui_queue.run_pending();

  // One delivery per window and name: the page hands it to each of its listeners.
  ASSERT_EQ(fixture.sink->delivered.size(), 1u);
  EXPECT_EQ(fixture.sink->delivered[0].window, "main");
  EXPECT_EQ(fixture.sink->delivered[0].event, "agent-event");
  EXPECT_EQ(fixture.sink->delivered[0].payload, (json{{"event", "qr"}, {"text", "<b>&"}}));
}

TEST(PageEvents, EmittedFromWorkerThreadsArriveInOrderPerThreadAndNoneIsLost) {
  BridgeFixture fixture;
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "tick"}, {"handler", 1}})->value);
  AppHandle app(fixture.core);
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of the handle.
    threads.emplace_back([app, t] {
      for (int i = 0; i < kEach; ++i) (void)app.emit("tick", json{{"t", t}, {"i", i}});
    });
  }
  for (auto& thread : threads) thread.join();
  fixture.backend->ui_queue.run_pending();
  // 4 threads of 250 each: all 1000 events must arrive.
  ASSERT_EQ(fixture.sink->delivered.size(), static_cast<std::size_t>(kThreads * kEach));
  // next[t] is the index expected next from thread t, so order is checked per thread while threads
  // may interleave.
  std::vector<int> next(kThreads, 0);
  for (const auto& d : fixture.sink->delivered) {
    int t = d.payload["t"];
    EXPECT_EQ(d.payload["i"].get<int>(), next[t]++);
  }
}

TEST(PageEvents, EverythingEmittedBeforeTheUiThreadRunsGoesToThePageInOneHandOver) {
  BridgeFixture fixture;
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "agent-event"}, {"handler", 1}})->value);
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "open-chat"}, {"handler", 2}})->value);
  AppHandle app(fixture.core);
  // Runs what listening queued, so the count below sees only the emits.
  fixture.backend->ui_queue.run_pending();
  // Event 500 has the other name, showing that a change of name stays in the same batch and in
  // order.
  for (int i = 0; i < 1000; ++i) (void)app.emit(i == 500 ? "open-chat" : "agent-event", json{{"i", i}});
  (void)app.emit("agent-exited", json::object());  // nobody listens
  // run_pending returns how many posted tasks ran: 1001 emits make a single hand-over.
  EXPECT_EQ(fixture.backend->ui_queue.run_pending(), 1u) << "one hand-over to the UI thread";
  // One batch of 1000; the unheard event is not in it.
  EXPECT_EQ(fixture.sink->batches, std::vector<std::size_t>{1000});
  ASSERT_EQ(fixture.sink->delivered.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(fixture.sink->delivered[i].payload["i"], i);
    EXPECT_EQ(fixture.sink->delivered[i].event, i == 500 ? "open-chat" : "agent-event");
  }
  // Once the page takes the batch, nothing is left counted as waiting.
  EXPECT_EQ(fixture.bridge->backlog(), 0u);
}

TEST(PageEvents, AProducerWaitsForRoomWhileThePageHasNotTakenALongQueue) {
  using namespace std::chrono_literals;
  BridgeFixture fixture;
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "agent-event"}, {"handler", 1}})->value);
  // With hold set the sink receives batches but does not take them until release, so the backlog
  // stays counted.
  fixture.sink->hold = true;
  AppHandle app(fixture.core);
  auto room = [&app]() -> runtime::Task<bool> {
    co_await app.wait_for_event_room();
    co_return true;
  };
  // The coroutines that wait for room run on rt's executor while the test waits on their futures
  // with timeouts.
  runtime::Runtime rt(1);
  auto wait = [&] {
    auto promise = std::make_shared<std::promise<bool>>();
    // The promise is shared so the completion handler keeps it alive after wait returns its
    // future.
    asio::co_spawn(rt.executor(), room(), [promise](std::exception_ptr, bool v) { promise->set_value(v); });
    return promise->get_future();
  };

  // One fewer than the limit leaves room: with a limit of N, N-1 queued events still let a waiter
  // through.
  for (std::size_t i = 0; i + 1 < framework::kEventBacklogLimit; ++i) (void)app.emit("agent-event", json(i));
  EXPECT_EQ(wait().wait_for(5s), std::future_status::ready) << "below the limit there is room";
  (void)app.emit("agent-event", json("one more"));
  auto waiting = wait();
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "the queue is full";
  fixture.backend->ui_queue.run_pending();
  // Handing over is not enough: room returns only when the page takes the batch.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "handed over, but the page has not taken it";
  fixture.sink->release();
  // release lets the page take the batch, which wakes the waiter.
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fixture.bridge->backlog(), 0u);
}

// The agent's reader on the UI thread hands its events over itself and is called back for room.
TEST(PageEvents, AProducerOnTheUiThreadHandsOverAtOnceAndHearsWhenThereIsRoomAgain) {
  BridgeFixture fixture;
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "agent-event"}, {"handler", 1}})->value);
  fixture.backend->ui_queue.run_pending();
  AppHandle app(fixture.core);
  (void)app.emit("agent-event", json(1));
  (void)app.emit("agent-event", json(2));
  // Hands the queued events to the sink now, on this thread, without waiting for the queue.
  app.deliver_events_now();
  EXPECT_EQ(fixture.sink->batches, std::vector<std::size_t>{2}) << "handed over without a turn of the loop";
  fixture.backend->ui_queue.run_pending();
  // The hand-over the emits posted still runs, finds nothing and records no empty batch.
  EXPECT_EQ(fixture.sink->batches, std::vector<std::size_t>{2}) << "the posted hand-over finds nothing left";

  fixture.sink->hold = true;
  // Exactly the limit, so no room is left once they are handed over and held.
  for (std::size_t i = 0; i < framework::kEventBacklogLimit; ++i) (void)app.emit("agent-event", json(i));
  app.deliver_events_now();
  EXPECT_FALSE(app.has_event_room());
  bool resumed = false;
  // Registers a callback for when room returns; it does not run while there is none.
  app.when_event_room([&] { resumed = true; });
  fixture.backend->ui_queue.run_pending();
  EXPECT_FALSE(resumed) << "handed over, but the page has not taken it";
  fixture.sink->release();
  // The callback has already run by the time release returns, with no turn of the queue.
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(app.has_event_room());

  // Asked while there is room: at the loop's next turn, never inside the question.
  bool again = false;
  // Even with room, the callback waits for the next run_pending rather than running inside
  // when_event_room.
  app.when_event_room([&] { again = true; });
  EXPECT_FALSE(again);
  fixture.backend->ui_queue.run_pending();
  EXPECT_TRUE(again);
}

// The backend owns its sink and holds the bridge; the bridge holding the sink back would keep both
// alive past the program's end.
TEST(PageEvents, TheBridgeDoesNotKeepItsSinkAliveAndDropsEventsOnceItIsGone) {
  BridgeFixture fixture;
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "agent-event"}, {"handler", 1}})->value);
  // The weak pointer watches the sink without owning it.
  std::weak_ptr<testing::RecordingSink> sink = fixture.sink;
  fixture.sink.reset();
  // Expired after the fixture's reset: nothing else, the bridge included, owned the sink.
  EXPECT_TRUE(sink.expired());
  ASSERT_TRUE(AppHandle(fixture.core).emit("agent-event", json{{"after", "the sink"}}));
  // The posted hand-over still runs once, finding no sink.
  EXPECT_EQ(fixture.backend->ui_queue.run_pending(), 1u);
  EXPECT_EQ(fixture.bridge->backlog(), 0u) << "dropped events count as taken, so no producer waits for them";
}

TEST(PageEvents, UnlistenStopsDeliveryAndANewDocumentStartsWithoutListeners) {
  BridgeFixture fixture;
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "open-chat"}, {"handler", 7}})->value);
  // unlisten takes the id given as handler at listen time and answers null.
  EXPECT_EQ(fixture.invoke("event|unlisten", {{"event", "open-chat"}, {"eventId", 7}})->value, json(nullptr));
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "agent-exited"}, {"handler", 8}})->value);
  // forget_window drops every listener of main, including the one added after unlisten.
  fixture.bridge->forget_window("main");  // the page was loaded again
  ASSERT_TRUE(AppHandle(fixture.core).emit("open-chat", json{{"conversationId", "c1"}}));
  ASSERT_TRUE(AppHandle(fixture.core).emit("agent-exited", json::object()));
  fixture.backend->ui_queue.run_pending();
  // Neither event reaches the page: one was unlistened, the other's listener was forgotten.
  EXPECT_TRUE(fixture.sink->delivered.empty());
}

TEST(PageEvents, ThePageMayEmitToAllOrToOneWindow) {
  BridgeFixture fixture;
  ASSERT_TRUE(fixture.invoke("event|listen", {{"event", "note"}, {"handler", 1}})->value);
  EXPECT_EQ(fixture.invoke("event|emit", {{"event", "note"}, {"payload", {{"n", 1}}}})->value, json(nullptr));
  // A target with no such window is answered null too, but nothing is delivered.
  EXPECT_EQ(fixture.invoke("event|emit_to", {{"target", "elsewhere"}, {"event", "note"}, {"payload", 2}})->value,
            json(nullptr));
  // Without a payload the event is delivered with null.
  EXPECT_EQ(fixture.invoke("event|emit_to", {{"target", "main"}, {"event", "note"}})->value, json(nullptr));
  fixture.backend->ui_queue.run_pending();
  // Two deliveries, emit to all and emit_to main, in that order.
  ASSERT_EQ(fixture.sink->delivered.size(), 2u);
  EXPECT_EQ(fixture.sink->delivered[0].payload, (json{{"n", 1}}));
  EXPECT_EQ(fixture.sink->delivered[1].payload, json(nullptr));
}

TEST(PageEvents, BadNamesAndIdsAreRefused) {
  BridgeFixture fixture;
  // Names must be present, non-empty text without spaces, quotes or script characters; the handler
  // must be a non-negative number, not text.
  const std::vector<std::pair<std::string, json>> bad = {
      {"event|listen", {{"handler", 1}}},
      {"event|listen", {{"event", ""}, {"handler", 1}}},
      {"event|listen", {{"event", "a b"}, {"handler", 1}}},
      {"event|listen", {{"event", "x');alert(1)//"}, {"handler", 1}}},
      {"event|listen", {{"event", "ok"}, {"handler", -1}}},
      {"event|listen", {{"event", "ok"}, {"handler", "1"}}},
      {"event|emit", {{"event", 5}}},
  };
  for (const auto& [cmd, args] : bad) {
    SCOPED_TRACE(cmd + " " + args.dump());
    auto answer = fixture.invoke(cmd, args);
    ASSERT_TRUE(answer->error);
    EXPECT_TRUE(answer->error->starts_with("invalid args `")) << *answer->error;
  }
  // The application side refuses a bad name too, returning false rather than queueing it.
  EXPECT_FALSE(AppHandle(fixture.core).emit("bad name", json::object()));
}

TEST(PageDialogs, OpenAndMessageReachThePluginAndAnswerLater) {
  BridgeFixture fixture;
  // The dialog plugin records each request and keeps one callback per dialog; nothing is answered
  // until a callback is called.
  auto folder = fixture.invoke("dialog|open", {{"directory", true}, {"multiple", false}, {"title", "Choose a folder"}});
  auto cancelled = fixture.invoke("dialog|open", json::object());
  ASSERT_EQ(fixture.dialogs->opened.size(), 2u);
  EXPECT_TRUE(fixture.dialogs->opened[0].directory);
  EXPECT_EQ(fixture.dialogs->opened[0].title, "Choose a folder");
  EXPECT_FALSE(fixture.dialogs->opened[1].directory);
  EXPECT_FALSE(folder->answered());
  fixture.dialogs->open_answers[0](std::optional<std::string>("/home/u/Pictures"));
  // An empty choice, as when the user cancels, answers null.
  fixture.dialogs->open_answers[1](std::optional<std::string>());
  EXPECT_EQ(folder->value, json("/home/u/Pictures"));
  EXPECT_EQ(cancelled->value, json(nullptr));

  auto question = fixture.invoke(
      "dialog|message",
      {{"message", "Move the files?"}, {"title", "Move files"}, {"okLabel", "Move"}, {"cancelLabel", "Cancel"}});
  auto box = fixture.invoke("dialog|message", {{"message", "Closed."}});
  ASSERT_EQ(fixture.dialogs->messages.size(), 2u);
  EXPECT_EQ(fixture.dialogs->messages[0].ok_label, "Move");
  EXPECT_EQ(fixture.dialogs->messages[0].cancel_label, "Cancel");
  EXPECT_EQ(fixture.dialogs->messages[1].text, "Closed.");
  // A message without a cancel label is recorded without one.
  EXPECT_FALSE(fixture.dialogs->messages[1].cancel_label);
  fixture.dialogs->message_answers[0](true);
  // A failed dialog answers the page with the failure's text as the error.
  fixture.dialogs->message_answers[1](fail("the display is gone"));
  EXPECT_EQ(question->value, json(true));
  EXPECT_EQ(box->error, "the display is gone");

  // Asking for several files is refused with its own text.
  EXPECT_EQ(fixture.invoke("dialog|open", {{"multiple", true}})->error,
            "choosing several files at once is not supported");
  // A missing required key gets an error naming the key and the command.
  EXPECT_EQ(fixture.invoke("dialog|message", {{"title", "no text"}})->error,
            "invalid args `message` for command `dialog|message`: command dialog|message missing required key message");
}

TEST(PagePlugins, StartAtLoginAndNotificationsGoThroughTheirPlugins) {
  BridgeFixture fixture;
  // The autostart stub starts off and enable turns it on; its disable fails, and the page receives
  // that failure's text.
  EXPECT_EQ(fixture.invoke("autostart|is_enabled")->value, json(false));
  EXPECT_EQ(fixture.invoke("autostart|enable")->value, json(nullptr));
  EXPECT_EQ(fixture.invoke("autostart|is_enabled")->value, json(true));
  EXPECT_EQ(fixture.invoke("autostart|disable")->error, "the entry cannot be removed");
  EXPECT_EQ(fixture.invoke("notification|notify", {{"title", "Anna"}, {"body", "Hello"}})->value, json(nullptr));
  // title is required; the failed call shows nothing, so only the first notification is recorded.
  EXPECT_EQ(fixture.invoke("notification|notify", {{"body", "no title"}})->error,
            "invalid args `title` for command `notification|notify`: command notification|notify missing required key "
            "title");
  ASSERT_EQ(fixture.notifications->shown.size(), 1u);
  EXPECT_EQ(fixture.notifications->shown[0], (std::pair<std::string, std::string>("Anna", "Hello")));
}

TEST(PagePaths, LexicalOperationsAnswerLikeThePathsSay) {
  struct Case {
    std::string cmd;
    json args;
    std::optional<json> value;
    bool fails = false;
  };
#if defined(_WIN32)
  // Windows answers in its own separators; a path is absolute only with its drive or share.
  const std::vector<Case> cases = {
      {"path|join", {{"paths", {"C:\\Users\\u", "Pictures", "a.jpg"}}}, json("C:\\Users\\u\\Pictures\\a.jpg")},
      {"path|join", {{"paths", {"a", "../b", "./c"}}}, json("b\\c")},
      {"path|join", {{"paths", {"a", "D:\\abs"}}}, json("D:\\abs")},
      {"path|join", {{"paths", {"C:\\Users", "Zo\xc3\xab"}}}, json("C:\\Users\\Zo\xc3\xab")},
      {"path|join", {{"paths", {"a", 5}}}, {}, true},
      {"path|normalize", {{"path", "C:/a/./b/../c/"}}, json("C:\\a\\c")},
      {"path|normalize", {{"path", ""}}, json(".")},
      {"path|dirname", {{"path", "C:\\a\\b\\c.txt"}}, json("C:\\a\\b")},
      {"path|dirname", {{"path", "C:\\a\\b\\"}}, json("C:\\a")},
      {"path|dirname", {{"path", "C:\\"}}, {}, true},
      {"path|basename", {{"path", "C:\\a\\b\\c.txt"}}, json("c.txt")},
      {"path|basename", {{"path", "C:\\a\\b\\c.txt"}, {"ext", ".txt"}}, json("c")},
      {"path|basename", {{"path", "C:\\a\\b\\"}}, json("b")},
      {"path|basename", {{"path", "C:\\a\\Zo\xc3\xab.txt"}}, json("Zo\xc3\xab.txt")},
      {"path|extname", {{"path", "C:\\a\\b\\c.tar.gz"}}, json("gz")},
      {"path|extname", {{"path", "C:\\a\\b\\README"}}, {}, true},
      {"path|is_absolute", {{"path", "C:\\a"}}, json(true)},
      {"path|is_absolute", {{"path", "\\a"}}, json(false)},
      {"path|is_absolute", {{"path", "a"}}, json(false)},
  };
#else
  // Purely lexical: join lets a later absolute part replace earlier ones and resolves .. and . as
  // text, normalize turns an empty path into ., dirname and basename ignore a trailing separator,
  // dirname of the root fails, and extname gives the last extension without its dot and fails when
  // there is none.
  const std::vector<Case> cases = {
      {"path|join", {{"paths", {"/home/u", "Pictures", "a.jpg"}}}, json("/home/u/Pictures/a.jpg")},
      {"path|join", {{"paths", {"a", "../b", "./c"}}}, json("b/c")},
      {"path|join", {{"paths", {"a", "/abs"}}}, json("/abs")},
      {"path|join", {{"paths", {"a", 5}}}, {}, true},
      {"path|normalize", {{"path", "/a/./b/../c/"}}, json("/a/c")},
      {"path|normalize", {{"path", ""}}, json(".")},
      {"path|dirname", {{"path", "/a/b/c.txt"}}, json("/a/b")},
      {"path|dirname", {{"path", "/a/b/"}}, json("/a")},
      {"path|dirname", {{"path", "/"}}, {}, true},
      {"path|basename", {{"path", "/a/b/c.txt"}}, json("c.txt")},
      {"path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, json("c")},
      {"path|basename", {{"path", "/a/b/"}}, json("b")},
      {"path|extname", {{"path", "/a/b/c.tar.gz"}}, json("gz")},
      {"path|extname", {{"path", "/a/b/README"}}, {}, true},
      {"path|is_absolute", {{"path", "/a"}}, json(true)},
      {"path|is_absolute", {{"path", "a"}}, json(false)},
  };
#endif
  BridgeFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    auto answer = fixture.invoke(c.cmd, c.args);
    // A failing case checks only that there is an error, not its text.
    if (c.fails) {
      EXPECT_TRUE(answer->error);
    } else {
      EXPECT_EQ(answer->value, c.value) << answer->error.value_or("");
    }
  }
}

TEST(PageWindows, QueriesReadTheCallingWindow) {
  BridgeFixture fixture;
  // The fake backend's windows are keyed by label, and the queries read these flags.
  fixture.backend->windows["main"]->visible = false;
  fixture.backend->windows["main"]->focused = true;
  // With no label the query reads the calling window, main here.
  EXPECT_EQ(fixture.invoke("window|is_visible")->value, json(false));
  EXPECT_EQ(fixture.invoke("window|is_focused")->value, json(true));
  EXPECT_EQ(fixture.invoke("window|is_visible", {{"label", "gone"}})->error, "window not found");
}

// A batch reaches the page as runs of one name each, in the order emitted; the payloads go in as
// the JSON text they already are.
TEST(PageScript, ABatchIsWrittenAsRunsOfOneNameInOrder) {
  struct Case {
    std::vector<PageEvent> events;
    std::string text;
  };
  // Adjacent events of one name share a run, a later return to a name opens a new run, payload
  // texts are copied in as they stand, and no events give an empty array.
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{{"agent-event", R"({"n":1})"}}, R"(["agent-event",[{"n":1}]])"},
      {{{"agent-event", "1"}, {"agent-event", "2"}, {"agent-event", "null"}}, R"(["agent-event",[1,2,null]])"},
      {{{"a", "1"}, {"b", R"("x")"}, {"b", "[]"}, {"a", "2"}}, R"(["a",[1],"b",["x",[]],"a",[2]])"},
  };
  for (const auto& c : cases) {
    const std::string text = event_batch_text(c.events);
    EXPECT_EQ(text, c.text);
    // The joined text must itself parse as JSON, since the payloads are not re-encoded.
    EXPECT_TRUE(json::accept(text)) << text;
  }
}

// The script interface calls framework commands by name: each must be one the framework declares
// and the page's permission set grants, or the page's listeners and dialogs would fail at run time.
TEST(PageScript, EveryCommandTheScriptCallsIsDeclaredAndGranted) {
  framework::ScriptInterfaceOptions options;
  // Only these families' script is generated, so only their calls are checked.
  options.families = {"core", "dialog"};
  const std::string source = framework::script_interface_source(options);
  const config::PermissionSet permissions = config::page_permissions();
  std::set<std::string> called;
  // Matches calls written as invoke with a double-quoted family|name of lowercase letters and
  // underscores; calls written any other way are not seen.
  const std::regex call(R"re(invoke\("([a-z_]+)\|([a-z_]+)")re");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1].str() + "|" + (*it)[2].str();
    called.insert(name);
    const framework::PageCommand* command = framework::framework_commands().find(name);
    ASSERT_NE(command, nullptr) << name;
    // Checked for window main and a local document, the setting the page runs in.
    EXPECT_TRUE(permissions.allows(command->family, command->name, "main", true)) << name;
  }
  // The set must match exactly: a call added to or dropped from the script fails here until this
  // list changes with it.
  EXPECT_EQ(called, (std::set<std::string>{"app|version", "dialog|message", "dialog|open", "event|emit", "event|listen",
                                           "event|unlisten"}));
}

}  // namespace
}  // namespace quorvan::framework
