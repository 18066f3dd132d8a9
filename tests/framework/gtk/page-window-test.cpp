// The page bridge in the real window under a display: a small page of our own drives the script
// interface and reports what it saw through a shell command of the test.
#include "test-page.hpp"
#include "config/app-config.hpp"
#include "framework/app-builder.hpp"
#include "framework/dialogs.hpp"
#include "framework/gtk/gtk-backend.hpp"
#include "framework/local-file-server.hpp"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorvan::framework {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestPage;

// One data home for the whole test program, set before GTK or GLib first read it.
const fs::path& data_home() {
  // The lambda runs only on the first call, so every test in this process shares one directory
  // named after the process id. The third argument 1 to setenv overwrites any XDG_DATA_HOME the
  // environment already had, so the gallery paths built below and the program's own data lookups
  // land in the same place.
  static const fs::path home = [] {
    fs::path dir = fs::temp_directory_path() / ("quorvan-bridge-gui-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

// Shared by every page: waits for a condition, a few seconds at most.
constexpr std::string_view kHelpers = R"JS(
function until(test, ms) {
  const limit = Date.now() + (ms || 10000);
  return new Promise((resolve, reject) => {
    (function check() {
      if (test()) return resolve();
      if (Date.now() > limit) return reject("timed out");
      setTimeout(check, 20);
    })();
  });
}
)JS";

// What one page run leaves behind: the object the page passed to "report", and the value the app's
// run loop returned. When config or build fails, run_page returns this default, so exit_code stays
// -1 and report stays null.
struct PageRun {
  json report;
  int exit_code = -1;
};

// Shows a page running `script` in the real window. The page ends the run by calling "report";
// other shell commands go to `handler`.
enum class Shown { Yes, No };

// Builds a two-file page, an HTML shell that loads test.js, which is kHelpers followed by
// `script`. It registers the dialogs plugin and one invoke handler in which "report" is always
// tried before `handler`, then blocks in the app's loop. The loop ends with 0 when the page
// reports, or with 99 from the 60-second timer. `on_setup` runs inside setup after the window is
// shown, or left hidden with Shown::No.
PageRun run_page(const std::string& script, InvokeHandler handler = {}, std::function<void(AppHandle)> on_setup = {},
                 Shown shown = Shown::Yes) {
  // Called only for its side effect: the directory must exist and XDG_DATA_HOME must be set before
  // the config is built or the backend is made below.
  data_home();
  TestPage page({
      {"index.html",
       "text/html",
       "<!doctype html><html><head><meta charset=\"utf-8\"><title>bridge</title></head>"
       "<body><p>bridge test</p><script src=\"test.js\"></script></body></html>",
       {}},
      {"test.js", "text/javascript", std::string(kHelpers) + script, {}},
  });
  auto config = config::build_app_config(page.page());
  // A failed config or build is recorded as a test failure, and the caller then sees exit_code -1,
  // which its ASSERT_EQ on 0 rejects.
  if (!config) {
    ADD_FAILURE() << config.error();
    return {};
  }
  PageRun run;
  auto backend = std::make_shared<gtk::GtkBackend>();
  AppBuilder builder(backend);
  builder.plugin(make_dialogs_plugin());
  // Capturing `run` by reference is sound because app->run() below does not return until exit is
  // called. "report" is resolved with null before exit(0) so the page's promise settles. A command
  // that neither branch takes returns false, which the first test expects to come back to the page
  // as a not-found rejection.
  builder.invoke_handler([&run, handler](AppHandle app, Invocation& call) {
    if (call.command == "report") {
      run.report = call.args;
      call.responder.resolve(nullptr);
      app.exit(0);
      return true;
    }
    return handler ? handler(app, call) : false;
  });
  builder.setup([on_setup, shown](AppHandle app) -> Status {
    // Skipping show() lets the third test check that events still reach a window that was never
    // mapped. The Status that show returns is discarded.
    if (shown == Shown::Yes) (void)app.window("main")->show();
    // A watchdog for a page that never reports: after 60 seconds the loop exits with 99, which
    // fails the exit-code assertion instead of leaving the test waiting. The AppHandle is copied
    // to the heap because the timeout fires long after this setup lambda has returned.
    g_timeout_add_seconds(
        60,
        [](gpointer data) {
          static_cast<AppHandle*>(data)->exit(99);
          return G_SOURCE_REMOVE;
        },
        new AppHandle(app));
    // on_setup runs after the watchdog is armed, so any sources it adds, such as the dialog
    // watcher, run on the same main loop.
    if (on_setup) on_setup(app);
    return {};
  });
  auto app = builder.build(std::move(*config));
  if (!app) {
    ADD_FAILURE() << app.error();
    return {};
  }
  // Returns only after some handler has called exit, so `run.report` is complete by the time it is
  // returned.
  run.exit_code = app->run();
  return run;
}

// The page first checks that the script object exists and is frozen. It then collects one result
// of each answer kind: resolved (version, echo), refused for lack of permission (dialog|save,
// updater|check), unknown command, rejected, and dropped. After that it registers two "ping"
// listeners and one "other" listener, has a worker thread emit five pings, removes listener A, has
// two more pings emitted, and finally emits "other" from the page itself.
TEST(PageWindow, CommandsAnswerAndEventsFromWorkerThreadsReachEveryListener) {
  const std::string script = R"JS(
(async () => {
  const q = window.__QUORVAN__;
  const out = { present: typeof q === "object", frozen: Object.isFrozen(q) };
  try {
    out.version = await q.app.getVersion();
    out.echo = await q.core.invoke("echo", { text: "<b>\"x\"</b>\u2028'" });
    out.refused = await q.core.invoke("dialog|save", {}).then(() => "resolved", (e) => e);
    out.updater = await q.core.invoke("updater|check").then(() => "resolved", (e) => e);
    out.missing = await q.core.invoke("nope").then(() => "resolved", (e) => e);
    out.failing = await q.core.invoke("fail_with", {}).then(() => "resolved", (e) => e);
    out.dropped = await q.core.invoke("drop_it", {}).then(() => "resolved", (e) => e);
    const a = [], b = [], c = [];
    const unlistenA = await q.event.listen("ping", (p) => a.push(p.i));
    await q.event.listen("ping", (p) => b.push(p.i));
    await q.event.listen("other", (p) => c.push(p));
    await q.core.invoke("emit_pings", { from: 0, count: 5 });
    await until(() => a.length === 5 && b.length === 5);
    unlistenA();
    await q.core.invoke("emit_pings", { from: 5, count: 2 });
    await until(() => b.length === 7);
    await q.event.emit("other", { from: "page" });
    await until(() => c.length === 1);
    out.a = a;
    out.b = b;
    out.c = c;
  } catch (e) {
    out.error = String(e);
  }
  q.core.invoke("report", out);
})();
)JS";
  auto run = run_page(script, [](AppHandle app, Invocation& call) {
    if (call.command == "echo") {
      call.responder.resolve(call.args);
      return true;
    }
    if (call.command == "drop_it") return true;  // taken, and its responder let go unanswered
    if (call.command == "fail_with") {
      call.responder.reject("the agent is not running");
      return true;
    }
    if (call.command == "emit_pings") {
      // From a worker thread of the runtime, as the agent's events come.
      asio::post(app.executor(), [app, args = call.args, responder = call.responder] {
        // With from 0 and count 5 this emits i = 0 to 4. The second call, with from 5 and count 2,
        // emits i = 5 and 6.
        for (int i = 0; i < args["count"].get<int>(); ++i)
          (void)app.emit("ping", json{{"i", args["from"].get<int>() + i}});
        responder.resolve(nullptr);
      });
      return true;
    }
    return false;
  });
  // Asserting here stops the test on the watchdog's 99 or on a setup failure's -1, so the report
  // fields below are read only after a real report.
  ASSERT_EQ(run.exit_code, 0);
  const json& r = run.report;
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["present"], true);
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["version"], "0.2.65");
  EXPECT_EQ(r["echo"], (json{{"text", "<b>\"x\"</b>\u2028'"}}));
  EXPECT_EQ(r["refused"], "dialog|save not allowed: the page has no permission for it");
  EXPECT_EQ(r["updater"], "updater|check not allowed: the page has no permission for it");
  EXPECT_EQ(r["missing"], "Command nope not found");
  EXPECT_EQ(r["failing"], "the agent is not running");
  EXPECT_EQ(r["dropped"], "the command ended without an answer");
  // Listener A stops at 4 because unlistenA ran before the second emit. B was never removed, so it
  // receives all seven pings.
  EXPECT_EQ(r["a"], (json{0, 1, 2, 3, 4}));
  EXPECT_EQ(r["b"], (json{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r["c"], (json{{{"from", "page"}}}));
}

// Events emitted together reach the page in one batch: in the order emitted across names, each to
// the listeners of its name as they stood when it came up, and a listener that throws stops none.
TEST(PageWindow, ABatchKeepsItsOrderAndEachEventMeetsTheListenersAsTheyStoodThen) {
  // Four "a" listeners, in order: one that logs and then throws, a plain one, one that removes x
  // and adds "new" when the payload has turn set, and x itself. After the 14 entries it expects,
  // the page waits another 200 ms so that any late or duplicate delivery would show up in the log.
  const std::string script = R"JS(
(async () => {
  const q = window.__QUORVAN__;
  const out = {};
  try {
    const log = [];
    await q.event.listen("a", (p) => {
      log.push("T" + p.i);
      throw new Error("a listener that fails");
    });
    await q.event.listen("a", (p) => log.push("a" + p.i));
    let dropX = null;
    await q.event.listen("a", (p) => {
      if (!p.turn) return;
      dropX();
      q.event.listen("a", (p) => log.push("new" + p.i));
    });
    dropX = await q.event.listen("a", (p) => log.push("x" + p.i));
    await q.event.listen("b", (p) => log.push("b" + p.i));
    await q.core.invoke("emit_mixed");
    await until(() => log.length >= 14);
    await new Promise((resolve) => setTimeout(resolve, 200));
    out.log = log;
  } catch (e) {
    out.error = String(e);
  }
  q.core.invoke("report", out);
})();
)JS";
  auto run = run_page(script, [](AppHandle app, Invocation& call) {
    // The six emits run in one synchronous loop on the UI thread, so none of them is delivered
    // before the loop ends.
    if (call.command != "emit_mixed") return false;
    // On the UI thread, all before the next turn of its loop: one batch.
    for (const auto& [name, payload] : std::vector<std::pair<std::string, json>>{{"a", {{"i", 1}}},
                                                                                 {"b", {{"i", 2}}},
                                                                                 {"a", {{"i", 3}, {"turn", true}}},
                                                                                 {"a", {{"i", 4}}},
                                                                                 {"b", {{"i", 5}}},
                                                                                 {"a", {{"i", 6}}}})
      (void)app.emit(name, payload);
    // The responder resolves only after all six events are queued, in the same turn of the loop.
    call.responder.resolve(nullptr);
    return true;
  });
  ASSERT_EQ(run.exit_code, 0);
  const json& r = run.report;
  EXPECT_FALSE(r.contains("error")) << r.dump();
  // Traced: a1 reaches T, a and x, and the turn listener returns early. a3 carries turn, so x is
  // removed during dispatch, yet x3 still fires because event 3's listeners were fixed when it
  // came up, and "new" is not among them. From a4 on, x is gone and "new" runs. T throws every
  // time, and the listeners after it still run.
  EXPECT_EQ(r["log"], (json{"T1", "a1", "x1", "b2", "T3", "a3", "x3", "T4", "a4", "new4", "b5", "T6", "a6", "new6"}));
}

TEST(PageWindow, APageThatWasNeverShownStillHearsEvents) {
  const std::string script = R"JS(
(async () => {
  const q = window.__QUORVAN__;
  const out = { seen: [] };
  try {
    await q.event.listen("agent-event", (p) => out.seen.push(p.event));
    await q.core.invoke("emit_agent_event");
    await until(() => out.seen.length === 1);
  } catch (e) {
    out.error = String(e);
  }
  q.core.invoke("report", out);
})();
)JS";
  // `visible` starts true, so EXPECT_FALSE passes only if the handler actually read false.
  // value_or(true) makes a failed visibility query count as visible, which also fails the test.
  bool visible = true;
  auto run = run_page(
      script,
      [&visible](AppHandle app, Invocation& call) {
        if (call.command != "emit_agent_event") return false;
        visible = app.window("main")->is_visible().value_or(true);
        // The emit is posted to a worker thread, as in the first test, so a hidden window is
        // tested on the same path that events from the runtime take.
        asio::post(app.executor(), [app, responder = call.responder] {
          (void)app.emit("agent-event", json{{"event", "chat.new"}});
          responder.resolve(nullptr);
        });
        return true;
      },
      {}, Shown::No);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_FALSE(visible);
  EXPECT_FALSE(run.report.contains("error")) << run.report.dump();
  EXPECT_EQ(run.report["seen"], (json{"chat.new"}));
}

// Makes a small PNG and a short WebM clip with ffmpeg.
bool make_media(const fs::path& image, const fs::path& video) {
  // The single quotes around each path let the video name with a space pass through the shell as
  // one argument. The red source yields one 16x12 frame, and the test source yields three seconds
  // at 10 fps encoded with libvpx, long enough for the later seek to 2.5 s. Any nonzero status
  // from std::system, including ffmpeg being absent, makes this return false.
  fs::create_directories(image.parent_path());
  fs::create_directories(video.parent_path());
  const std::string quiet = "ffmpeg -hide_banner -loglevel error -y ";
  const std::string png = quiet + "-f lavfi -i color=c=red:size=16x12 -frames:v 1 '" + image.string() + "'";
  const std::string webm =
      quiet + "-f lavfi -i testsrc=duration=3:size=64x48:rate=10 -c:v libvpx -b:v 200k '" + video.string() + "'";
  return std::system(png.c_str()) == 0 && std::system(webm.c_str()) == 0;
}

TEST(PageWindow, ImagesAndVideoFromTheGalleryLoadAndPlayAndNothingFromTraceDoes) {
  const fs::path quorvan = data_home() / "Quorvan";
  const fs::path image = quorvan / "gallery/2024/05/red.png";
  const fs::path video = quorvan / "gallery/2024/05/clip one.webm";
  // The same bytes as the gallery image, but under trace/, so a failed load there comes from the
  // path scope and not from the file itself.
  const fs::path outside = quorvan / "trace/leak.png";
  ASSERT_TRUE(make_media(image, video));
  fs::create_directories(outside.parent_path());
  // Without overwrite_existing, copy_file throws when the target exists, as it would on a repeated
  // run within the same process, which reuses the same data home.
  fs::copy_file(image, outside, fs::copy_options::overwrite_existing);

  // loadImage never rejects: it resolves with the natural width, or -1 on any load error. The
  // video part waits up to 20 s for playback to pass 0.5 s, then pauses, seeks to 2.5 s, and waits
  // for the seek to settle.
  const std::string script = R"JS(
function loadImage(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth);
    img.onerror = () => resolve(-1);
    img.src = src;
  });
}
(async () => {
  const q = window.__QUORVAN__;
  const out = {};
  try {
    const paths = await q.core.invoke("paths");
    out.address = q.core.convertFileSrc(paths.image);
    out.imageWidth = await loadImage(out.address);
    out.outsideWidth = await loadImage(q.core.convertFileSrc(paths.outside));
    out.otherPortWidth = await loadImage(paths.otherPort);
    const v = document.createElement("video");
    v.muted = true;
    v.src = q.core.convertFileSrc(paths.video);
    document.body.append(v);
    await v.play().catch((e) => (out.playError = String(e)));
    await until(() => v.currentTime > 0.5, 20000);
    out.readyState = v.readyState;
    out.playedTo = v.currentTime;
    v.pause();
    v.currentTime = 2.5;
    await until(() => !v.seeking && v.currentTime >= 2.4, 20000);
    out.seekedTo = v.currentTime;
  } catch (e) {
    out.error = String(e);
  }
  q.core.invoke("report", out);
})();
)JS";
  // The same file from another loopback port: the page's policy names only the program's own.
  config::LocalFileScope scope;
  // The second server's scope does allow the gallery, so its address for the image is one it would
  // serve. A -1 width for otherPort therefore shows that the page itself refused the other port.
  scope.enabled = true;
  scope.allow = {"$LOCALDATA/Quorvan/gallery/**"};
  auto other = LocalFileServer::start(FileScope::from_config(scope, data_home()));
  ASSERT_TRUE(other) << other.error();
  // The capture by reference is sound because run_page blocks until the page has reported.
  auto run = run_page(script, [&](AppHandle, Invocation& call) {
    if (call.command != "paths") return false;
    call.responder.resolve(json{{"image", image.string()},
                                {"video", video.string()},
                                {"outside", outside.string()},
                                {"otherPort", (*other)->address_of(image.string())}});
    return true;
  });
  ASSERT_EQ(run.exit_code, 0);
  const json& r = run.report;
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_FALSE(r.contains("playError")) << r.dump();
  // convertFileSrc must give a loopback HTTP address on the program's own server.
  EXPECT_TRUE(r["address"].get<std::string>().starts_with("http://127.0.0.1:")) << r.dump();
  EXPECT_EQ(r["imageWidth"], 16);
  // The file under trace/ is outside the allowed scope, so loading it must fail.
  EXPECT_EQ(r["outsideWidth"], -1);
  EXPECT_EQ(r["otherPortWidth"], -1);
  // In the media element API, readyState 2 is HAVE_CURRENT_DATA, so at least the current frame was
  // decoded.
  EXPECT_GE(r["readyState"].get<int>(), 2);
  EXPECT_GT(r["playedTo"].get<double>(), 0.5);
  EXPECT_GE(r["seekedTo"].get<double>(), 2.4);
}

// The details of one message dialog. `ok` and `cancel` are the labels of the buttons for the OK
// and CANCEL responses, and each is empty when the dialog has no such button.
struct SeenDialog {
  std::string text;
  std::string title;
  std::string ok;
  std::string cancel;
};

// Notes every message dialog while it is on screen, before the seam answers it.
gboolean watch_dialogs(gpointer data) {
  // Runs every 20 ms from a GLib timeout. Each visible message dialog gets "seen" object data the
  // first time it is found, so it is recorded exactly once even though it stays visible across
  // many ticks. Returning G_SOURCE_CONTINUE keeps the poll going for the rest of the loop's life.
  auto* seen = static_cast<std::vector<SeenDialog>*>(data);
  // The returned list is newly allocated, but the windows in it are not referenced, so only the
  // list itself is freed below.
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
    if (g_object_get_data(G_OBJECT(it->data), "seen") != nullptr) continue;
    g_object_set_data(G_OBJECT(it->data), "seen", GINT_TO_POINTER(1));
    SeenDialog dialog;
    char* text = nullptr;
    // g_object_get copies a string property into newly allocated memory, which must be released
    // with g_free. A null text becomes an empty string.
    g_object_get(it->data, "text", &text, nullptr);
    dialog.text = text ? text : "";
    g_free(text);
    // gtk_window_get_title may return null, which becomes an empty string rather than being used
    // to construct a std::string.
    dialog.title = gtk_window_get_title(GTK_WINDOW(it->data)) ? gtk_window_get_title(GTK_WINDOW(it->data)) : "";
    auto label = [&](int response) -> std::string {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(it->data), response);
      return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
    };
    dialog.ok = label(GTK_RESPONSE_OK);
    dialog.cancel = label(GTK_RESPONSE_CANCEL);
    seen->push_back(dialog);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

TEST(PageWindow, AlertAndConfirmShowNativeDialogsAnsweredThroughTheSeam) {
  // One JSON value per line. Read against the expectations below, the five answers go in order to
  // alert, confirm, ask, the folder open and the file open, where null stands for a cancelled
  // chooser.
  const fs::path answers = data_home() / "dialog-answers.jsonl";
  // The temporary ofstream is flushed and closed at the end of this statement, before the page can
  // ask for an answer.
  std::ofstream(answers) << "true\ntrue\nfalse\n\"/home/someone/Pictures\"\nnull\n";
  ::setenv("QUORVAN_AUTOMATION", "1", 1);
  ::setenv("QUORVAN_DIALOG_ANSWERS", answers.c_str(), 1);

  const std::string script = R"JS(
(async () => {
  const q = window.__QUORVAN__;
  const out = {};
  try {
    out.alertReturns = String(alert("The family storage is full."));
    out.confirmed = await confirm("Move the files?");
    out.asked = await q.dialog.ask("Send to the Recycle Bin?", { title: "Move files", okLabel: "Move", cancelLabel: "Cancel" });
    out.folder = await q.dialog.open({ directory: true, multiple: false, title: "Choose a folder" });
    out.cancelled = await q.dialog.open({ directory: false, title: "Choose a file" });
  } catch (e) {
    out.error = String(e);
  }
  q.core.invoke("report", out);
})();
)JS";
  std::vector<SeenDialog> seen;
  // Adding the watcher in setup puts it on the app's main loop, and `seen` outlives it because
  // run_page blocks until exit.
  auto run = run_page(script, {}, [&seen](AppHandle) { g_timeout_add(20, watch_dialogs, &seen); });
  ::unsetenv("QUORVAN_AUTOMATION");
  ::unsetenv("QUORVAN_DIALOG_ANSWERS");

  ASSERT_EQ(run.exit_code, 0);
  const json& r = run.report;
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["alertReturns"], "undefined");  // not awaited
  EXPECT_EQ(r["confirmed"], true);
  EXPECT_EQ(r["asked"], false);
  EXPECT_EQ(r["folder"], "/home/someone/Pictures");
  EXPECT_EQ(r["cancelled"], nullptr);

  // Only alert, confirm and ask are expected to pass watch_dialogs' message-dialog check. The two
  // open() calls are not counted.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].text, "The family storage is full.");
  EXPECT_EQ(seen[0].title, "Quorvan Desktop");
  EXPECT_EQ(seen[0].ok, "OK");
  EXPECT_EQ(seen[0].cancel, "");  // a message box has one button
  EXPECT_EQ(seen[1].text, "Move the files?");
  EXPECT_EQ(seen[1].ok, "OK");
  EXPECT_EQ(seen[1].cancel, "Cancel");
  EXPECT_EQ(seen[2].title, "Move files");
  EXPECT_EQ(seen[2].ok, "Move");
  EXPECT_EQ(seen[2].cancel, "Cancel");
}

}  // namespace
}  // namespace quorvan::framework
