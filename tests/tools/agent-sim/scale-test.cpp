// The stand-in's scale switches: a library the size of a family's phones and a very long chat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "agent-process.hpp"

namespace quorvan::agent_sim::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Env = std::map<std::string, std::string>;

// Fixture that gives each test its own temporary folder and a shared set of environment variables
// for starting the agent process.
class ScaleSwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("agent-sim-scale-");
    // An empty path means the folder could not be made, and every test would then share or miss
    // its data home, so the test stops here.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // Returns the base variables with `extra` laid over them. Chat delay is zero, and the fresh and
  // linked switches are on, so each run starts from a known account.
  Env env(Env extra) const {
    Env e = {data_home_variable(dir_ / "data"),
             {"QUORVAN_SIM_CHAT_MS", "0"},
             {"QUORVAN_SIM_FRESH", "1"},
             {"QUORVAN_SIM_LINKED", "1"}};
    // Entries in `extra` are assigned after the base ones, so an extra key with the same name
    // replaces the base value.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // Returns the reply's "result", or a null json when no reply came or "ok" is not true. A later
  // `.at()` on that null throws a type error, which fails the test.
  static json result(AgentProcess& agent, std::uint64_t id) {
    auto reply = agent.reply(id);
    if (!reply || reply->value("ok", false) != true) return json();
    return reply->at("result");
  }
  fs::path dir_;
};

TEST_F(ScaleSwitches, LargeLibrarySpreadsOverFifteenYearsWithOneMonthAboveTheLimit) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_GALLERY_ITEMS", "50000"}}));
  agent.send(json{{"cmd", "gallery.sources"}, {"id", 1}});
  // A large library must report at least four gallery sources.
  EXPECT_GE(result(agent, 1).at("sources").size(), 4u);

  agent.send(json{{"cmd", "gallery.months"}, {"id", 2}});
  auto months = result(agent, 2).at("months");
  // `smallest` starts at SIZE_MAX so the first month's count always replaces it.
  std::size_t total = 0, biggest = 0, smallest = SIZE_MAX;
  json big;
  // Larger than any `year * 100 + month` for a four-digit year (at most 999912), so the first
  // month always passes the ordering check.
  int previous = 999999;
  for (const auto& m : months) {
    // Packs a month into one sortable number, e.g. March 2024 gives 202403. Strictly falling
    // values mean newest first and no month listed twice.
    const int id = m.at("year").get<int>() * 100 + m.at("month").get<int>();
    EXPECT_LT(id, previous) << "newest first";
    previous = id;
    const auto count = m.at("count").get<std::size_t>();
    total += count;
    smallest = std::min(smallest, count);
    if (count > biggest) {
      biggest = count;
      big = m;
    }
  }
  EXPECT_EQ(total, 50000u);
  // At least 150 months spread over at least 14 years between the newest (front) and oldest (back)
  // entries.
  EXPECT_GE(months.size(), 150u);
  EXPECT_GE(months.front().at("year").get<int>() - months.back().at("year").get<int>(), 14);
  // The biggest month must exceed the 2000-item page used below, and be more than eight times the
  // smallest, so months are not evenly filled.
  EXPECT_GT(biggest, 2000u);
  EXPECT_GT(biggest, 8 * smallest) << "uneven months";

  // The big month answers its first 2000, newest first, all filed under that month.
  agent.send(
      json{{"cmd", "gallery.items"}, {"id", 3}, {"year", big.at("year")}, {"month", big.at("month")}, {"limit", 2000}});
  auto items = result(agent, 3).at("items");
  ASSERT_EQ(items.size(), 2000u);
  std::set<std::string> owners;
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].at("month"), big.at("month"));
    if (i > 0) {
      // Within the page, `takenMs` never rises from one item to the next.
      EXPECT_GE(items[i - 1].at("takenMs").get<std::int64_t>(), items[i].at("takenMs").get<std::int64_t>());
    }
    owners.insert(items[i].at("owner").get<std::string>());
  }
  // The page of one month must mix items from at least four owners.
  EXPECT_GE(owners.size(), 4u);

  // One owner's filter counts fewer, and the oldest item's thumbnail is found.
  agent.send(json{{"cmd", "gallery.months"}, {"id", 4}, {"owners", json::array({"radu"})}});
  // Sums the counts the months command reports when filtered to a single owner. The sum must be
  // nonzero and below the unfiltered total.
  std::size_t radu = 0;
  const auto radu_months = result(agent, 4).at("months");
  for (const auto& m : radu_months) radu += m.at("count").get<std::size_t>();
  EXPECT_GT(radu, 0u);
  EXPECT_LT(radu, total);
  // The month list is newest first, so its last entry is the oldest month.
  const auto& oldest = months.back();
  agent.send(json{{"cmd", "gallery.items"},
                  {"id", 5},
                  {"year", oldest.at("year")},
                  {"month", oldest.at("month")},
                  {"limit", 2000}});
  json with_thumb;
  const auto oldest_items = result(agent, 5).at("items");
  // Keeps the last item in the page that has a thumbnail. The assertion below requires at least
  // one.
  for (const auto& item : oldest_items)
    if (item.at("hasThumb") == true) with_thumb = item;
  ASSERT_FALSE(with_thumb.is_null());
  agent.send(json{
      {"cmd", "gallery.thumb"}, {"id", 6}, {"owner", with_thumb.at("owner")}, {"fileId", with_thumb.at("fileId")}});
  // The thumbnail comes back as a text field that must begin with the fixed prefix shown.
  EXPECT_TRUE(result(agent, 6).at("jpeg").get<std::string>().starts_with("/9j/"));
}

TEST_F(ScaleSwitches, SmallLibrariesHaveNoMonthAboveTheLimitAndTheSumIsExact) {
  // Three sizes on either side of 5000; each gets its own agent process and the same fixture
  // folder.
  for (const char* count : {"1", "1000", "10000"}) {
    AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_GALLERY_ITEMS", count}}));
    agent.send(json{{"cmd", "gallery.months"}, {"id", 1}});
    std::size_t total = 0, biggest = 0;
    const auto months = result(agent, 1).at("months");
    for (const auto& m : months) {
      total += m.at("count").get<std::size_t>();
      biggest = std::max(biggest, m.at("count").get<std::size_t>());
    }
    // Month counts must add up to exactly the requested item count, e.g. 1000 for "1000".
    EXPECT_EQ(total, std::stoul(count)) << count;
    // A month above 2000 must appear exactly when the library has 5000 or more items: never for 1
    // or 1000, always for 10000.
    EXPECT_EQ(biggest > 2000, std::stoul(count) >= 5000) << count;
  }
}

TEST_F(ScaleSwitches, LongChatAnswersTheNewestHundredSearchesAndReacts) {
  AgentProcess agent({"serve"}, env({{"QUORVAN_SIM_CHAT_MESSAGES", "20000"}}));
  agent.send(json{{"cmd", "chat.conversations"}, {"id", 1}});
  auto list = result(agent, 1);
  // The conversations result is an array; the search looks for the entry whose id is the long
  // chat's id.
  auto long_chat = std::find_if(list.begin(), list.end(), [](const json& c) { return c.at("id") == "c-cousins"; });
  ASSERT_NE(long_chat, list.end());
  EXPECT_EQ(long_chat->at("title"), "Cousins");
  EXPECT_EQ(long_chat->at("group"), true);

  agent.send(json{{"cmd", "chat.messages"}, {"id", 2}, {"conversationId", "c-cousins"}, {"limit", 100}});
  auto messages = result(agent, 2).at("messages");
  // With 20000 messages and a limit of 100, the newest hundred come back oldest first: 20000 − 100
  // + 1 = 19901 is the front id and 20000 the back.
  ASSERT_EQ(messages.size(), 100u);
  EXPECT_EQ(messages.back().at("id"), "l20000");
  EXPECT_EQ(messages.front().at("id"), "l19901");

  // The parenthesised number must match exactly one message, and that message must be in the long
  // chat.
  agent.send(json{{"cmd", "chat.search"}, {"id", 3}, {"query", "(12345)"}});
  auto hits = result(agent, 3);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].at("conversationId"), "c-cousins");

  agent.send(
      json{{"cmd", "chat.react"}, {"id", 4}, {"conversationId", "c-cousins"}, {"messageId", "l20000"}, {"emoji", "👍"}});
  ASSERT_TRUE(agent.reply(4)->value("ok", false));
  agent.send(json{{"cmd", "chat.send"}, {"id", 5}, {"conversationId", "c-cousins"}, {"text", "hello"}});
  ASSERT_TRUE(agent.reply(5)->value("ok", false));
  agent.send(json{{"cmd", "chat.messages"}, {"id", 6}, {"conversationId", "c-cousins"}, {"limit", 100}});
  messages = result(agent, 6).at("messages");
  EXPECT_EQ(messages.back().at("text"), "hello");
  // After the send, the reacted message l20000 is second from the end, and its last reaction must
  // be the one just added.
  EXPECT_EQ(messages[messages.size() - 2].at("reactions").back().at("emoji"), "👍");
}

// Runs with `--help` and an empty environment, collecting output lines until `line()` yields
// nothing.
TEST_F(ScaleSwitches, HelpTellsTheSwitches) {
  AgentProcess agent({"--help"}, {});
  std::string text;
  while (auto line = agent.line()) text += *line + "\n";
  EXPECT_NE(text.find("QUORVAN_SIM_GALLERY_ITEMS"), std::string::npos);
  EXPECT_NE(text.find("QUORVAN_SIM_CHAT_MESSAGES"), std::string::npos);
}

}  // namespace
}  // namespace quorvan::agent_sim::test
