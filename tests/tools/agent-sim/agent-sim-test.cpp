// The stand-in agent as the shell meets it: a child process on pipes.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent-process.hpp"

namespace quorvan::agent_sim::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Env = std::map<std::string, std::string>;

// Each test gets its own temporary folder, made in SetUp and removed with its contents in
// TearDown. The error_code overload of remove_all keeps a failed cleanup from throwing.
class AgentSim : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("agent-sim-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A fresh account in this test's own data home, with the extra switches.
  Env env(Env extra = {}) const {
    // The data home is dir_/data, so agents started within one test share stored state, which the
    // restart test relies on. QUORVAN_SIM_CHAT_MS defaults to "0", and extra is applied after the
    // defaults, so it can override either.
    Env e = {data_home_variable(dir_ / "data"), {"QUORVAN_SIM_CHAT_MS", "0"}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  fs::path dir_;
};

TEST_F(AgentSim, AnswersStatusAndSkipsLinesThatAreNoRequests) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}}));
  ASSERT_TRUE(agent.started());
  // Each junk line must produce no output at all. The next line is read with line(), not reply(),
  // so any answer to a junk line would fail the comparison with the answer to id 7.
  const std::string junk[] = {
      "",
      "not json",
      "[1,2,3]",
      R"({"id":1})",
      R"({"cmd":5,"id":2})",
      "{\"cmd\":\"status\",\"id\":3,\"x\":\"\xC3\x28\"}",    // not valid UTF-8
      std::string(100000, '[') + std::string(100000, ']'),   // deeper than any reader allows
      R"({"cmd":"status","id":4} {"cmd":"status","id":5})",  // two documents on one line
  };
  for (const auto& line : junk) agent.send_raw(line + "\n");
  agent.send(json{{"cmd", "status"}, {"id", 7}});
  auto first = agent.line();
  ASSERT_TRUE(first);
  auto reply = json::parse(*first);
  EXPECT_EQ(reply, (json{{"id", 7}, {"ok", true}, {"result", {{"linked", false}}}}));

  agent.send(json{{"cmd", "no.such"}, {"id", 8}});
  // reply() skips events and answers with other ids, so this finds the answer to id 8 wherever it
  // falls.
  auto failed = agent.reply(8);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at("ok"), false);
  EXPECT_NE(failed->at("error").get<std::string>().find("no.such"), std::string::npos);
}

TEST_F(AgentSim, LinkFlowShowsCodesThenANumberThenLinks) {
  AgentProcess agent({"serve"},
                     env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_QR_MS", "40"}, {"QUORVAN_SIM_SCAN_MS", "300"}}));
  agent.send(json{{"cmd", "link.begin"}, {"id", 1}, {"name", "Windows PC"}, {"chat", true}});
  std::vector<std::string> codes;
  std::optional<json> answer;
  // Lines are read until the first one that is not a qr event, which is taken as the answer to
  // link.begin. line() returning nothing after its 5 s timeout also ends the loop, and the
  // assertion on answer then fails.
  while (auto text = agent.line()) {
    auto j = json::parse(*text);
    if (j.value("event", "") == "qr") {
      ASSERT_TRUE(j.at("text").is_string());
      codes.push_back(j.at("text"));
      continue;
    }
    answer = j;
    break;
  }
  ASSERT_TRUE(answer);
  // At least two qr events, with different first and last text, show the code changing while the
  // link waits.
  EXPECT_GE(codes.size(), 2u);
  EXPECT_NE(codes.front(), codes.back()) << "the code is refreshed";
  EXPECT_EQ(answer->at("id"), 1);
  EXPECT_TRUE(answer->at("result").at("number").is_string());

  agent.send(json{{"cmd", "link.confirm"}, {"id", 2}});
  EXPECT_EQ(agent.reply(2)->at("ok"), true);
  agent.send(json{{"cmd", "status"}, {"id", 3}});
  auto status = agent.reply(3);
  EXPECT_EQ(status->at("result").at("linked"), true);
  agent.send(json{{"cmd", "chat.info"}, {"id", 4}});
  auto scopes = agent.reply(4)->at("result").at("scopes");
  EXPECT_NE(std::find(scopes.begin(), scopes.end(), "chat"), scopes.end());
}

TEST_F(AgentSim, ConfirmWithoutANumberAndDeclineFailTheWaitingLink) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_SCAN_MS", "60000"}}));
  agent.send(json{{"cmd", "link.confirm"}, {"id", 1}});
  EXPECT_EQ(agent.reply(1)->at("ok"), false);
  agent.send(json{{"cmd", "link.begin"}, {"id", 2}, {"name", "PC"}, {"chat", false}});
  agent.send(json{{"cmd", "link.decline"}, {"id", 3}});
  // reply(2) is read before reply(3), and until() discards lines that do not match. So the test
  // expects the still-waiting link.begin to be answered before link.decline is.
  auto begin = agent.reply(2);
  ASSERT_TRUE(begin);
  EXPECT_EQ(begin->at("ok"), false);
  EXPECT_EQ(agent.reply(3)->at("ok"), true);
}

TEST_F(AgentSim, PairSurvivesARestartAndMoveOnlyReports) {
  fs::create_directories(dir_ / "papers" / "2026");
  // Three files of 1, 10 and 100 bytes, one of them in a subfolder, so the preview expects count 3
  // and bytes 111.
  const std::pair<const char*, std::size_t> files[] = {{"a.pdf", 1}, {"b.txt", 10}, {"2026/c.doc", 100}};
  for (auto [name, size] : files) std::ofstream(dir_ / "papers" / name) << std::string(size, 'x');
  const std::string root = (dir_ / "papers").string();
  {
    AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_LINKED", "1"}}));
    agent.send(json{{"cmd", "pair.add"},
                    {"id", 1},
                    {"kind", "documents"},
                    {"name", "Documents"},
                    {"root", root},
                    {"mode", "move"}});
    auto added = agent.reply(1);
    ASSERT_EQ(added->at("ok"), true) << added->dump();
    std::string pair_id = added->at("result").at("id");
    agent.send(json{{"cmd", "pair.move.preview"}, {"id", 2}, {"pairId", pair_id}});
    EXPECT_EQ(agent.reply(2)->at("result"), (json{{"count", 3}, {"bytes", 111}}));
    agent.send(json{{"cmd", "pair.move.apply"}, {"id", 3}, {"pairId", pair_id}});
    // apply reports 3 removed, yet the check after this agent ends must find every file with its
    // size unchanged.
    EXPECT_EQ(agent.reply(3)->at("result"), (json{{"removed", 3}, {"bytes", 111}, {"skipped", 0}}));
    agent.send(json{{"cmd", "pair.pause"}, {"id", 4}, {"pairId", pair_id}});
    EXPECT_EQ(agent.reply(4)->at("ok"), true);
    agent.send_raw("{\"cmd\":\"shell.quit\"}\n");
    EXPECT_TRUE(exited_with(agent.wait(), 0));
  }
  for (auto [name, size] : files) EXPECT_EQ(fs::file_size(dir_ / "papers" / name), size) << "nothing is deleted";

  // The second agent gets the same data home and no QUORVAN_SIM_FRESH. It must report the pair
  // added before, with its root, its move mode and its paused state.
  AgentProcess again({"serve"}, env());
  again.send(json{{"cmd", "status"}, {"id", 1}});
  auto status = again.reply(1);
  ASSERT_TRUE(status);
  const auto& pairs = status->at("result").at("pairs");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].at("root"), root);
  EXPECT_EQ(pairs[0].at("mode"), "move");
  EXPECT_EQ(pairs[0].at("paused"), true);
}

TEST_F(AgentSim, MovePreviewOfAMissingFolderIsRefused) {
  fs::create_directories(dir_ / "usb");
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_LINKED", "1"}}));
  agent.send(
      json{{"cmd", "pair.add"}, {"id", 1}, {"kind", "documents"}, {"root", (dir_ / "usb").string()}, {"mode", "move"}});
  std::string pair_id = agent.reply(1)->at("result").at("id");
  // The folder is removed after pair.add succeeded, so the preview meets a pair whose root no
  // longer exists. fs::remove works here because the folder is empty.
  fs::remove(dir_ / "usb");
  agent.send(json{{"cmd", "pair.move.preview"}, {"id", 2}, {"pairId", pair_id}});
  auto refused = agent.reply(2);
  EXPECT_EQ(refused->at("ok"), false);
  EXPECT_NE(refused->at("error").get<std::string>().find("not connected"), std::string::npos);
}

// Both ways of ending must give exit code 0: a shell.quit line with no id, and end of input from
// close_input(). The first agent is in its own block, so it is destroyed before the second starts.
TEST_F(AgentSim, EndsWithCodeZeroOnTheQuitLineAndAtTheEndOfInput) {
  {
    AgentProcess agent({"serve"}, env());
    agent.send_raw("{\"cmd\":\"shell.quit\"}\n");
    EXPECT_TRUE(exited_with(agent.wait(), 0));
  }
  AgentProcess agent({"serve"}, env());
  agent.close_input();
  EXPECT_TRUE(exited_with(agent.wait(), 0));
}

TEST_F(AgentSim, HelpNamesTheSwitches) {
  // An empty env map starts the agent with the test's own environment unchanged. Lines are
  // collected until line() returns nothing, which after the agent's exit means end of output.
  AgentProcess agent({"--help"}, {});
  std::string text;
  while (auto line = agent.line()) text += *line + "\n";
  EXPECT_TRUE(exited_with(agent.wait(), 0));
  for (const char* name :
       {"serve", "QUORVAN_SIM_CRASH_AFTER", "QUORVAN_SIM_RECORD", "QUORVAN_SIM_STORAGE", "never deletes"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

TEST_F(AgentSim, CrashAfterTwoRequestsAbortsOnTheThird) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_CRASH_AFTER", "2"}}));
  for (int id = 1; id <= 3; ++id) agent.send(json{{"cmd", "status"}, {"id", id}});
  EXPECT_TRUE(agent.reply(1));
  EXPECT_TRUE(agent.reply(2));
  // With QUORVAN_SIM_CRASH_AFTER set to 2, the third request must get no reply within 1 s. The
  // exit must then count as an abort: SIGABRT on POSIX, exit code 3 on Windows.
  EXPECT_FALSE(agent.reply(3, 1s));
  auto status = agent.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(aborted(status));
}

// The value of QUORVAN_SIM_EXIT_AT_START must become the exit code. It is checked through
// exited_with, so the check holds for both forms of wait status.
TEST_F(AgentSim, ExitAtStartUsesTheCode) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_EXIT_AT_START", "7"}}));
  EXPECT_TRUE(exited_with(agent.wait(), 7));
}

TEST_F(AgentSim, WritesOneLineOfBadUtf8AfterTheFirstReply) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_BAD_UTF8_AFTER", "1"}}));
  agent.send(json{{"cmd", "status"}, {"id", 1}});
  EXPECT_TRUE(agent.line());
  auto bad = agent.line();
  ASSERT_TRUE(bad);
  // The line after the first reply must fail to parse. parse with allow_exceptions false returns a
  // discarded value instead of throwing.
  EXPECT_TRUE(json::parse(*bad, nullptr, false).is_discarded());
  agent.send(json{{"cmd", "status"}, {"id", 2}});
  EXPECT_TRUE(agent.reply(2)) << "only once";
}

TEST_F(AgentSim, LeavesTheLastReplyUnterminatedAndExits) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_UNTERMINATED_AFTER", "2"}}));
  agent.send(json{{"cmd", "status"}, {"id", 1}});
  agent.send(json{{"cmd", "status"}, {"id", 2}});
  EXPECT_TRUE(agent.line());
  // The second reply has no line feed and the agent then exits, so line() returns it only once end
  // of output is seen, with unterminated() set.
  auto last = agent.line();
  ASSERT_TRUE(last);
  EXPECT_TRUE(agent.unterminated());
  EXPECT_EQ(json::parse(*last).at("id"), 2);
  EXPECT_TRUE(exited_with(agent.wait(), 0));
}

TEST_F(AgentSim, StallsAfterOneRequestYetEndsOnQuit) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_STALL_AFTER", "1"}}));
  agent.send(json{{"cmd", "status"}, {"id", 1}});
  agent.send(json{{"cmd", "status"}, {"id", 2}});
  EXPECT_TRUE(agent.reply(1));
  // Request 2 must stay unanswered for 500 ms, yet shell.quit must still end the agent with code
  // 0.
  EXPECT_FALSE(agent.reply(2, 500ms));
  agent.send_raw("{\"cmd\":\"shell.quit\"}\n");
  EXPECT_TRUE(exited_with(agent.wait(), 0));
}

TEST_F(AgentSim, ReordersAndDelaysReplies) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_REORDER", "2"}, {"QUORVAN_SIM_DELAY_MS", "50"}}));
  agent.send(json{{"cmd", "status"}, {"id", 1}});
  agent.send(json{{"cmd", "status"}, {"id", 2}});
  // With QUORVAN_SIM_REORDER set to 2, the two replies come in swapped order, id 2 then id 1. The
  // declarators are initialised left to right, so first is read before second.
  auto first = agent.line(), second = agent.line();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(json::parse(*first).at("id"), 2);
  EXPECT_EQ(json::parse(*second).at("id"), 1);
  agent.send(json{{"cmd", "status"}, {"id", 3}});
  EXPECT_TRUE(agent.reply(3)) << "a group that never fills is let go";
}

TEST_F(AgentSim, FloodWritesNumberedStampedEventsAfterItsReply) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_FLOOD", "1"}}));
  // before is wall-clock milliseconds since the epoch; each event's t must be no earlier than
  // before minus 1 ms. started uses the steady clock to time the 300 events.
  const double before = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const auto started = std::chrono::steady_clock::now();
  agent.send(json{{"cmd", "sim.flood"}, {"id", 1}, {"rate", 2000}, {"count", 300}});
  auto reply = agent.line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(*reply), (json{{"id", 1}, {"ok", true}, {"result", json::object()}}));
  // The 300 events must follow the reply in order, numbered n = 0 to 299.
  for (std::uint64_t n = 0; n < 300; ++n) {
    auto line = agent.line();
    ASSERT_TRUE(line) << n;
    auto event = json::parse(*line);
    ASSERT_EQ(event.at("event"), "sim.flood");
    ASSERT_EQ(event.at("n"), n);
    ASSERT_GE(event.at("t").get<double>(), before - 1);
  }
  // 300 events at 2,000 a second cannot all be out before about 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  agent.send(json{{"cmd", "sim.flood"}, {"id", 2}, {"rate", 0}, {"count", 5000}});
  std::uint64_t last = 0;
  // until() checks every object line and stores its n in last, or 0 for lines without one, such as
  // the reply to id 2. It succeeds at n 4999, the last of 5000 events numbered from 0, and gives
  // up after 5 s in all.
  EXPECT_TRUE(agent.until([&](const json& j) { return (last = j.value("n", 0ull)) == 4999; }))
      << "an unpaced flood ends at its count; last seen " << last;
  agent.send_raw("{\"cmd\":\"shell.quit\"}\n");
  EXPECT_TRUE(exited_with(agent.wait(), 0));
}

TEST_F(AgentSim, FloodNeedsItsSwitchAndItsArguments) {
  // Without QUORVAN_SIM_FLOOD the command is unknown. With it, a missing or negative rate and a
  // count given as a string must all give an error containing "needs a rate". Each case starts a
  // new agent, so no state carries over.
  struct Case {
    Env switches;
    json args;
    std::string error_part;
  } cases[] = {
      {{}, {{"rate", 10}, {"count", 1}}, "unknown command"},
      {{{"QUORVAN_SIM_FLOOD", "1"}}, {{"count", 1}}, "needs a rate"},
      {{{"QUORVAN_SIM_FLOOD", "1"}}, {{"rate", -1}, {"count", 1}}, "needs a rate"},
      {{{"QUORVAN_SIM_FLOOD", "1"}}, {{"rate", 10}, {"count", "1"}}, "needs a rate"},
  };
  for (const auto& c : cases) {
    AgentProcess agent({"serve"}, env(c.switches));
    json request = c.args;
    request["cmd"] = "sim.flood";
    request["id"] = 1;
    agent.send(request);
    auto reply = agent.reply(1);
    ASSERT_TRUE(reply) << c.args;
    EXPECT_EQ(reply->at("ok"), false) << c.args;
    EXPECT_NE(reply->value("error", "").find(c.error_part), std::string::npos) << *reply;
  }
}

TEST_F(AgentSim, RecordsEveryLineExactlyAsReceived) {
  const auto record = dir_ / "requests.jsonl";
  // The record file must hold each line exactly as sent, including the non-JSON line and the final
  // shell.quit that ends the agent. It is read only after the block has destroyed the agent.
  const std::vector<std::string> lines = {R"({"cmd":"status","id":1})", "not json",
                                          R"({"cmd":"power.set","id":2,"on_battery":true})", R"({"cmd":"shell.quit"})"};
  {
    AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_RECORD", record.string()}}));
    for (const auto& l : lines) agent.send_raw(l + "\n");
    EXPECT_TRUE(exited_with(agent.wait(), 0));
  }
  std::ifstream in(record);
  std::vector<std::string> got;
  for (std::string l; std::getline(in, l);) got.push_back(l);
  EXPECT_EQ(got, lines);
}

TEST_F(AgentSim, GalleryOpenReportsProgressAndWritesBelowTheGalleryFolder) {
  AgentProcess agent({"serve"},
                     env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_LINKED", "1"}, {"QUORVAN_SIM_PROGRESS_MS", "5"}}));
  agent.send(json{{"cmd", "gallery.months"}, {"id", 1}});
  auto month = agent.reply(1)->at("result").at("months").at(0);
  agent.send(json{
      {"cmd", "gallery.items"}, {"id", 2}, {"year", month.at("year")}, {"month", month.at("month")}, {"limit", 2000}});
  // The number of items returned for the first month, with a limit of 2000, must equal that
  // month's count.
  auto items = agent.reply(2)->at("result").at("items");
  ASSERT_EQ(items.size(), month.at("count").get<std::size_t>());
  // The last item that is a photo with an original is used; the test stops if there is none.
  json photo;
  for (const auto& item : items)
    if (item.at("kind") == "photo" && item.at("hasOriginal") == true) photo = item;
  ASSERT_FALSE(photo.is_null());

  agent.send(json{{"cmd", "gallery.thumb"}, {"id", 3}, {"owner", photo.at("owner")}, {"fileId", photo.at("fileId")}});
  EXPECT_TRUE(agent.reply(3)->at("result").at("jpeg").get<std::string>().starts_with("/9j/")) << "Base64 of a JPEG";

  agent.send(json{{"cmd", "gallery.open"},
                  {"id", 4},
                  {"owner", photo.at("owner")},
                  {"fileId", photo.at("fileId")},
                  {"ticket", "open-1"}});
  // last_overall starts at -1 so the first progress event passes the non-decreasing check at any
  // percentage. Every event must carry the open's ticket, and the loop stops at the line with id
  // 4.
  int progress = 0, last_overall = -1;
  std::optional<json> opened;
  while (auto text = agent.line()) {
    auto j = json::parse(*text);
    if (j.value("event", "") == "gallery.progress") {
      EXPECT_EQ(j.at("ticket"), "open-1");
      EXPECT_GE(j.at("overallPercent").get<int>(), last_overall);
      last_overall = j.at("overallPercent");
      ++progress;
    } else if (j.value("id", 0) == 4) {
      opened = j;
      break;
    }
  }
  ASSERT_TRUE(opened);
  EXPECT_GT(progress, 2);
  EXPECT_EQ(last_overall, 100);
  fs::path path = opened->at("result").at("path").get<std::string>();
  // The opened file must lie exactly one folder below dir_/data/Quorvan/gallery and be larger than
  // 1000 bytes.
  EXPECT_EQ(path.parent_path().parent_path(), dir_ / "data" / "Quorvan" / "gallery");
  EXPECT_GT(fs::file_size(path), 1000u);
}

TEST_F(AgentSim, CancelFailsTheOpenThatIsStillLoading) {
  // With QUORVAN_SIM_PROGRESS_MS at 200 and the cancel sent right after the open, the open is
  // expected to still be loading. reply(1) is read first, so the failed open's answer must come
  // before the cancel's answer.
  AgentProcess agent(
      {"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_LINKED", "1"}, {"QUORVAN_SIM_PROGRESS_MS", "200"}}));
  agent.send(json{{"cmd", "gallery.open"}, {"id", 1}, {"owner", "mine"}, {"fileId", "f1001"}, {"ticket", "open-7"}});
  agent.send(json{{"cmd", "gallery.cancel"}, {"id", 2}, {"ticket", "open-7"}});
  auto open = agent.reply(1);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->at("ok"), false);
  EXPECT_EQ(agent.reply(2)->at("result").at("cancelled"), true);
}

TEST_F(AgentSim, FamilyWritesWhileLinked) {
  AgentProcess agent({"serve"},
                     env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_LINKED", "1"}, {"QUORVAN_SIM_CHAT_MS", "50"}}));
  // With QUORVAN_SIM_CHAT_MS at 50, a chat.new event must arrive within 5 s without any request
  // being sent.
  auto event = agent.until([](const json& j) { return j.value("event", "") == "chat.new"; });
  ASSERT_TRUE(event);
  for (const char* key : {"conversationId", "from", "preview"}) EXPECT_TRUE(event->at(key).is_string()) << key;
  agent.send(json{{"cmd", "chat.conversations"}, {"id", 1}});
  auto list = agent.reply(1)->at("result");
  // The result is itself the list of conversations. The one named by the event must have at least
  // one unread message.
  auto conv =
      std::find_if(list.begin(), list.end(), [&](const json& c) { return c.at("id") == event->at("conversationId"); });
  ASSERT_NE(conv, list.end());
  EXPECT_GE(conv->at("unread").get<int>(), 1);
}

TEST_F(AgentSim, StorageScenariosAnswerAsTheAccountServiceWould) {
  // over and approved_after are empty for the scenarios answered with an error status, whose body
  // is not checked. Approval must give the same status as the get.
  struct Case {
    const char* scenario;
    int status;
    std::optional<bool> over;  // of the body, when it is the storage record
    std::optional<bool> approved_after;
  };
  const Case cases[] = {
      {"under", 200, false, false},
      {"over", 200, true, true},
      {"child", 403, std::nullopt, std::nullopt},
      {"404", 404, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    AgentProcess agent(
        {"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_LINKED", "1"}, {"QUORVAN_SIM_STORAGE", c.scenario}}));
    agent.send(json{{"cmd", "account.get"}, {"id", 1}, {"path", "/v1/me/storage"}});
    auto got = agent.reply(1)->at("result");
    EXPECT_EQ(got.at("status"), c.status);
    auto body = json::parse(got.at("body").get<std::string>(), nullptr, false);
    // For a storage record, extra_approved starts false, and after approval it is true only in the
    // over scenario.
    if (c.over) {
      EXPECT_EQ(body.at("over_free_pool"), *c.over);
      EXPECT_EQ(body.at("extra_approved"), false);
      EXPECT_TRUE(body.at("used").is_number() && body.at("free_pool").is_number());
    }
    agent.send(json{{"cmd", "account.storage_approve"}, {"id", 2}});
    auto approved = agent.reply(2)->at("result");
    EXPECT_EQ(approved.at("status"), c.status);
    if (c.approved_after) {
      EXPECT_EQ(json::parse(approved.at("body").get<std::string>()).at("extra_approved"), *c.approved_after);
    }
  }
}

TEST_F(AgentSim, WhatsNewShowsOncePerBuildWhileSwitchedOn) {
  const json check = {{"cmd", "whatsnew.check"}, {"platform", "win"}, {"build", "0.2.65"}, {"ready", true}};
  {
    AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_WHATSNEW", "new"}}));
    // ask sends check under a new id and returns its result. The second ask, for the same build,
    // must not show again.
    auto ask = [&](int id) {
      json request = check;
      request["id"] = id;
      agent.send(request);
      return agent.reply(id)->at("result");
    };
    auto first = ask(1);
    EXPECT_EQ(first.at("show"), true);
    EXPECT_FALSE(first.at("items").empty());
    EXPECT_EQ(ask(2).at("show"), false) << "once per build";
  }
  // A new agent with QUORVAN_SIM_FRESH has the feature switched off. The whatsnew.set with no
  // enabled field must report the setting as false, and the later check must not show.
  AgentProcess none({"serve"}, env({{"QUORVAN_SIM_FRESH", "1"}, {"QUORVAN_SIM_WHATSNEW", "new"}}));
  none.send(json{{"cmd", "whatsnew.set"}, {"id", 1}, {"enabled", false}});
  none.send(json{{"cmd", "whatsnew.set"}, {"id", 2}});
  EXPECT_EQ(none.reply(2)->at("result").at("enabled"), false);
  json request = check;
  request["id"] = 3;
  none.send(request);
  EXPECT_EQ(none.reply(3)->at("result").at("show"), false) << "switched off";
}

}  // namespace
}  // namespace quorvan::agent_sim::test
