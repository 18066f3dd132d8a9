/*
 * Drives invoke_handler the way the UI thread would, with a TestApp whose agent launch points at a
 * path that does not exist, and checks what the page receives for each command. Arguments are
 * checked one by one in a fixed order before any command runs, and names the dispatcher does not
 * know are left unanswered for the framework. qr_svg and the chat notification settings commands
 * answer without an agent. The settings live in a JSON file under a home folder that may be
 * absent, and every error reaches the page as text through PageCall.
 */
#include "agent/ensure-agent.hpp"
#include "platform/os-error.hpp"
#include "call-capture.hpp"
#include "shell/invoke-handler.hpp"
#include "shell/qr-svg.hpp"
#include "test-app.hpp"

#include <gtest/gtest.h>

namespace quorvan::shell {
namespace {

using nlohmann::json;
using test::PageCall;
using test::TempDir;
using test::TestApp;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

agent::AgentLaunch launch_of(const fs::path& executable, const fs::path& data_root) {
  agent::AgentLaunch launch;
  launch.executable = executable;
  // data_root always returns the same folder, so a test can check afterwards whether anything was
  // written there.
  launch.data_root = [data_root]() -> std::optional<fs::path> { return data_root; };
  return launch;
}

// The dispatcher is called on the UI thread; here the test thread plays that part.
PageCall call(TestApp& app, std::string command, json args) {
  PageCall page(std::move(command), std::move(args));
  // Checks that the dispatcher claimed the command; the returned PageCall holds the answer the
  // page would get.
  EXPECT_TRUE(invoke_handler(app.handle(), page.invocation)) << page.invocation.command;
  return page;
}

struct Rejection {
  const char* command;
  const char* args;
  const char* text;
};

// Each rejection names the first argument that fails, in the order the command reads them. Extra
// keys such as args are ignored and cannot stand in for cmd. For chat_notify_set, enabled is read
// before keepPrivate, so when both are bad the message concerns enabled; observed of false or null
// is never the reported problem.
TEST(InvokeHandler, ArgumentsAreReadInOrderBeforeAnythingRuns) {
  const Rejection cases[] = {
      {"agent_request", "{}",
       "invalid args `cmd` for command `agent_request`: command agent_request missing required key cmd"},
      {"agent_request", R"({"args":{"x":1}})",
       "invalid args `cmd` for command `agent_request`: command agent_request missing required key cmd"},
      {"agent_request", R"({"cmd":5})",
       "invalid args `cmd` for command `agent_request`: invalid type: integer `5`, expected a string"},
      {"agent_request", R"({"cmd":null})",
       "invalid args `cmd` for command `agent_request`: invalid type: null, expected a string"},
      {"agent_request", R"({"cmd":{"name":"status"}})",
       "invalid args `cmd` for command `agent_request`: invalid type: map, expected a string"},
      {"qr_svg", "{}", "invalid args `text` for command `qr_svg`: command qr_svg missing required key text"},
      {"qr_svg", R"({"text":["a"]})",
       "invalid args `text` for command `qr_svg`: invalid type: sequence, expected a string"},
      {"chat_notify_set", R"({"enabled":true,"observed":false})",
       "invalid args `keepPrivate` for command `chat_notify_set`: command chat_notify_set missing required key "
       "keepPrivate"},
      {"chat_notify_set", R"({"enabled":"true","keepPrivate":false,"observed":false})",
       "invalid args `enabled` for command `chat_notify_set`: invalid type: string \"true\", expected a boolean"},
      {"chat_notify_set", R"({"keepPrivate":1.5,"observed":null})",
       "invalid args `enabled` for command `chat_notify_set`: command chat_notify_set missing required key enabled"},
      {"chat_notify_set", R"({"enabled":false,"keepPrivate":1.5,"observed":null})",
       "invalid args `keepPrivate` for command `chat_notify_set`: invalid type: floating point `1.5`, expected a "
       "boolean"},
  };
  TempDir dir;
  // Every case fails on its arguments, so no agent start is attempted and neither the data root
  // nor the home folder is created.
  TestApp app(launch_of(dir.path() / "missing-agent", dir.path() / "root"), dir.path() / "home");
  for (const auto& c : cases) {
    PageCall page = call(app, c.command, json::parse(c.args));
    EXPECT_EQ(page.error(), c.text) << c.command << " " << c.args;
  }
  // Nothing ran: no start was tried (no failure records) and no settings file was written.
  EXPECT_FALSE(app.slot().has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "root"));
  EXPECT_FALSE(fs::exists(dir.path() / "home"));
}

TEST(InvokeHandler, AnAgentThatCannotStartGivesThePageTheStartFailureText) {
  TempDir dir;
  TestApp app(launch_of(dir.path() / "missing-agent", dir.path() / "root"));
#if defined(_WIN32)
  // The system's own not-found text (checked against the system in the start-failure tests).
  const std::string not_found = platform::os_error_text(2);
#else
  // On Windows the expected text comes from the system; elsewhere it is this fixed text for os
  // error 2, which the page receives after the "cannot start the sync agent: " prefix.
  const std::string not_found = "No such file or directory (os error 2)";
#endif
  EXPECT_EQ(call(app, "agent_request", json{{"cmd", "status"}}).error(), "cannot start the sync agent: " + not_found);
  // A failed start appends one record line to pending-shell.jsonl in the trace folder under the
  // data root.
  EXPECT_EQ(test::read_lines(dir.path() / "root" / "trace" / "pending-shell.jsonl").size(), 1u);
  EXPECT_FALSE(app.slot().has_value());
}

TEST(InvokeHandler, OtherNamesAreLeftToTheFramework) {
  TempDir dir;
  TestApp app(launch_of(dir.path() / "missing-agent", dir.path() / "root"));
  // Names must match exactly: a similar name, different case, another command's prefix, the empty
  // name and a trailing space all return false and leave the responder unanswered.
  for (const char* name : {"qr_svg2", "QR_SVG", "Agent_Request", "chat_notify", "", "agent_request "}) {
    PageCall page(name, json{{"cmd", "status"}, {"text", "x"}});
    EXPECT_FALSE(invoke_handler(app.handle(), page.invocation)) << name;
    EXPECT_FALSE(page.invocation.responder.answered()) << name;
  }
}

TEST(InvokeHandler, QrSvgAnswersTheSvgOrTheEncodersText) {
  TempDir dir;
  TestApp app(launch_of(dir.path() / "missing-agent", dir.path() / "root"));
  auto svg = call(app, "qr_svg", json{{"text", "quorvan://link/abc"}}).value();
  ASSERT_TRUE(svg.has_value());
  // The answer equals render_qr_svg's output wrapped as a JSON string.
  EXPECT_EQ(*svg, json(render_qr_svg("quorvan://link/abc").value()));
  // 3000 characters are too much for the encoder, and its own message becomes the page's error.
  EXPECT_EQ(call(app, "qr_svg", json{{"text", std::string(3000, 'a')}}).error(), "data too long");
}

TEST(InvokeHandler, ChatNotifySettingsRoundTripThroughTheirFile) {
  TempDir dir;
  TestApp app(launch_of(dir.path() / "missing-agent", dir.path() / "root"), dir.path() / "home");
  // The settings file sits under the home folder, in the app.quorvan.desktop folder.
  const fs::path file = dir.path() / "home" / "app.quorvan.desktop" / "chat-notify.json";

  auto defaults = call(app, "chat_notify_get", json::object()).value();
  ASSERT_TRUE(defaults.has_value());
  // With no file yet, the defaults are enabled true, keepPrivate false, observed false.
  EXPECT_EQ(defaults->dump(), R"({"enabled":true,"keepPrivate":false,"observed":false})");

  auto saved = call(app, "chat_notify_set", json{{"enabled", false}, {"keepPrivate", true}, {"observed", true}});
  ASSERT_TRUE(saved.value().has_value()) << saved.error().value_or("");
  // A successful set answers JSON null, and the file holds exactly the serialized settings.
  EXPECT_TRUE(saved.value()->is_null());
  EXPECT_EQ(test::read_text(file), R"({"enabled":false,"keepPrivate":true,"observed":true})");
  // chat_notify_get ignores whatever arguments it is given.
  EXPECT_EQ(call(app, "chat_notify_get", json{{"ignored", 1}}).value()->dump(),
            R"({"enabled":false,"keepPrivate":true,"observed":true})");

  // A file that cannot be read as settings gives the defaults.
  test::write_text(file, "{not json");
  // An unreadable file is not an error for get; the defaults come back instead.
  EXPECT_EQ(call(app, "chat_notify_get", json::object()).value()->dump(),
            R"({"enabled":true,"keepPrivate":false,"observed":false})");
}

TEST(InvokeHandler, ChatNotifyWithoutASettingsFolder) {
  TempDir dir;
  // With no home folder, get still answers the defaults while set fails with "no settings folder".
  TestApp app(launch_of(dir.path() / "missing-agent", dir.path() / "root"), std::nullopt);
  EXPECT_EQ(call(app, "chat_notify_get", json::object()).value()->dump(),
            R"({"enabled":true,"keepPrivate":false,"observed":false})");
  EXPECT_EQ(call(app, "chat_notify_set", json{{"enabled", true}, {"keepPrivate", false}, {"observed", false}}).error(),
            "no settings folder");
}

TEST(InvokeHandler, ChatNotifySetReportsTheSystemsTextWhenTheFolderCannotBeMade) {
  TempDir dir;
  // A file where the application's folder should be.
  test::write_text(dir.path() / "app.quorvan.desktop", "");
  TestApp app(launch_of(dir.path() / "missing-agent", dir.path() / "root"), dir.path());
  auto error =
      call(app, "chat_notify_set", json{{"enabled", true}, {"keepPrivate", false}, {"observed", false}}).error();
  ASSERT_TRUE(error.has_value());
  // The text comes from the system, so only its presence is checked; the blocking file is left
  // unchanged.
  EXPECT_FALSE(error->empty());
  EXPECT_EQ(test::read_text(dir.path() / "app.quorvan.desktop"), "");
}

}  // namespace
}  // namespace quorvan::shell
