/*
 * Builds the initial family account, converts an Account to JSON and back, and keeps it in one
 * file. `fresh_account` makes four conversations from small message helpers and then numbers every
 * message from `next_message`. `to_json` writes a "format" of 1 that `account_from_json` checks
 * before reading every other key. `AccountStore::load` parses without exceptions and moves an
 * unreadable file aside. `save` writes the whole account to a temporary file and renames it over
 * the stored one.
 */
#include "account.hpp"

#include "os/system.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace quorvan::agent_sim {

// Known member ids map to display names; any other id is returned unchanged.
std::string member_name(const std::string& member) {
  if (member == "me") return "Elena";
  if (member == "radu") return "Radu";
  if (member == "ioana") return "Ioana";
  if (member == "matei") return "Matei";
  if (member == "bunica") return "Bunica";
  return member;
}

namespace {

// Message times are milliseconds, matching `sent_at`.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Only the user's own messages get a state, "read" unless one is given; other senders keep an
// empty state. The kind stays the header default "text".
Message text_message(std::string sender, std::string text, std::int64_t at, std::string state = {}) {
  Message m;
  m.sender = std::move(sender);
  m.text = std::move(text);
  m.sent_at = at;
  if (m.sender == "me") m.state = state.empty() ? "read" : std::move(state);
  return m;
}

// Goes through `text_message`, so the user's own attachments also get the "read" state, then
// replaces the kind.
Message attachment_message(std::string sender, std::string kind, std::string text, Attachment a, std::int64_t at) {
  Message m = text_message(std::move(sender), std::move(text), at);
  m.kind = std::move(kind);
  m.attachment = std::move(a);
  return m;
}

}  // namespace

Account fresh_account(std::int64_t now) {
  Account a;
  a.name = "Elena Marin";
  // All recent messages are offset from a point three days before `now`; the closed trip chat
  // reaches back about 120 days before that.
  std::int64_t t = now - 3 * kDay;

  // Aggregate order is id, title, observer, closed, group, members, messages, unread: a group chat
  // with two unread messages.
  Conversation family{"c-family", "Family", false, false, true, {"radu", "ioana", "matei", "bunica"}, {}, 2};
  family.messages = {
      text_message("bunica", "Who is coming on Sunday? I am making sarmale.", t),
      text_message("me", "All four of us! We bring dessert.", t + 20 * kMinute),
      attachment_message("radu", "image", "", {"IMG_2041.JPG", 0, std::nullopt, ""}, t + kDay),
      text_message("ioana", "Can Matei and I sleep over?", t + 2 * kDay),
      attachment_message("matei", "voice", "", {"voice-note.wav", 0, 3.0, ""}, t + 2 * kDay + 5 * kMinute),
  };
  // Reactions go on the third message, the image.
  family.messages[2].reactions = {{"me", "❤️"}, {"bunica", "❤️"}, {"ioana", "😂"}};

  Conversation radu{"c-radu", "Radu", false, false, false, {"radu"}, {}, 1};
  radu.messages = {
      text_message("radu", "Can you pick up the car insurance papers?", t + 3 * kHour),
      text_message("me", "Yes, on my way home.", t + 4 * kHour),
      attachment_message("me", "document", "Here they are", {"Car insurance 2027.txt", 0, std::nullopt, ""},
                         t + kDay + 2 * kHour),
      attachment_message("radu", "video", "", {"Matei first goal.webm", 0, 4.0, ""}, t + 2 * kDay + kHour),
      text_message("radu", "Look at him go! ⚽", t + 2 * kDay + kHour + kMinute),
  };
  radu.messages[4].reactions = {{"me", "👍"}};

  // The third boolean-like field set here is `observer`: this chat is one the user watches.
  Conversation kids{"c-kids", "Ioana & Matei", true, false, true, {"ioana", "matei"}, {}, 0};
  kids.messages = {
      text_message("ioana", "Give me back my charger", t + kDay),
      text_message("matei", "It was on the kitchen table!", t + kDay + 2 * kMinute),
  };
  // Built by hand because its kind is "undecryptable" and it carries only explanatory text.
  Message lost;
  lost.sender = "matei";
  lost.kind = "undecryptable";
  lost.text = "This message could not be decrypted on this computer.";
  lost.sent_at = t + kDay + 5 * kMinute;
  kids.messages.push_back(lost);

  // `closed` is set, and the chat is a group.
  Conversation trip{"c-trip", "Summer trip 2026", false, true, true, {"radu", "bunica"}, {}, 0};
  trip.messages = {
      text_message("radu", "Tickets booked for Constanța.", t - 120 * kDay),
      text_message("me", "Perfect, see you at the station.", t - 119 * kDay),
  };

  a.chats = {std::move(family), std::move(radu), std::move(kids), std::move(trip)};
  for (auto& c : a.chats) {
    // Ids are given in chat order after every chat is built, so with `next_message` starting at 1:
    // family m1–m5, the second chat m6–m10, kids m11–m13, trip m14–m15, leaving 16 as the next id.
    for (auto& m : c.messages) m.id = "m" + std::to_string(a.next_message++);
  }
  return a;
}

namespace {

nlohmann::json to_json(const Attachment& a) {
  nlohmann::json j = {{"name", a.name}, {"size", a.size}, {"file", a.file}};
  // `duration` is written only when set; the reader treats a missing key as none.
  if (a.duration) j["duration"] = *a.duration;
  return j;
}

nlohmann::json to_json(const Message& m) {
  nlohmann::json j = {{"id", m.id},     {"sender", m.sender},   {"kind", m.kind},
                      {"text", m.text}, {"sent_at", m.sent_at}, {"state", m.state}};
  if (m.attachment) j["attachment"] = to_json(*m.attachment);
  // "reactions" is always written, even empty, because `message_from` reads it with `at()` and
  // would fail without it.
  auto& reactions = j["reactions"] = nlohmann::json::array();
  for (const auto& r : m.reactions) reactions.push_back({{"who", r.who}, {"emoji", r.emoji}});
  return j;
}

// Each reader throws nlohmann's type errors on a malformed file; account_from_json catches them.
Attachment attachment_from(const nlohmann::json& j) {
  Attachment a;
  a.name = j.at("name").get<std::string>();
  a.size = j.at("size").get<std::uint64_t>();
  // "file" and, below, "state" are read with defaults, so their absence does not reject the
  // account.
  a.file = j.value("file", "");
  if (j.contains("duration")) a.duration = j.at("duration").get<double>();
  return a;
}

Message message_from(const nlohmann::json& j) {
  Message m;
  m.id = j.at("id").get<std::string>();
  m.sender = j.at("sender").get<std::string>();
  m.kind = j.at("kind").get<std::string>();
  m.text = j.at("text").get<std::string>();
  m.sent_at = j.at("sent_at").get<std::int64_t>();
  m.state = j.value("state", "");
  if (j.contains("attachment")) m.attachment = attachment_from(j.at("attachment"));
  for (const auto& r : j.at("reactions"))
    m.reactions.push_back({r.at("who").get<std::string>(), r.at("emoji").get<std::string>()});
  return m;
}

}  // namespace

nlohmann::json to_json(const Account& a) {
  nlohmann::json j;
  // The format number is the first thing `account_from_json` checks; any other value is refused.
  j["format"] = 1;
  j["linked"] = a.linked;
  j["name"] = a.name;
  j["device"] = a.device;
  j["scopes"] = a.scopes;
  auto& pairs = j["pairs"] = nlohmann::json::array();
  for (const auto& p : a.pairs) {
    pairs.push_back(
        {{"id", p.id}, {"name", p.name}, {"root", p.root}, {"kind", p.kind}, {"mode", p.mode}, {"paused", p.paused}});
  }
  j["next_pair"] = a.next_pair;
  auto& chats = j["chats"] = nlohmann::json::array();
  for (const auto& c : a.chats) {
    nlohmann::json cj = {{"id", c.id},       {"title", c.title},     {"observer", c.observer}, {"closed", c.closed},
                         {"group", c.group}, {"members", c.members}, {"unread", c.unread}};
    auto& messages = cj["messages"] = nlohmann::json::array();
    for (const auto& m : c.messages) messages.push_back(to_json(m));
    chats.push_back(std::move(cj));
  }
  j["next_message"] = a.next_message;
  j["whatsnew_enabled"] = a.whatsnew_enabled;
  j["last_build"] = a.last_build;
  j["whatsnew_shown"] = a.whatsnew_shown;
  j["storage_approved"] = a.storage_approved;
  j["approved_at"] = a.approved_at;
  j["last_sync_ms"] = a.last_sync_ms;
  j["activity"] = a.activity;
  return j;
}

std::optional<Account> account_from_json(const nlohmann::json& j) {
  try {
    // `value()` is only reached for objects, so a missing "format" reads as 0 and is refused.
    if (!j.is_object() || j.value("format", 0) != 1) return std::nullopt;
    Account a;
    a.linked = j.at("linked").get<bool>();
    a.name = j.at("name").get<std::string>();
    a.device = j.at("device").get<std::string>();
    a.scopes = j.at("scopes").get<std::vector<std::string>>();
    for (const auto& p : j.at("pairs")) {
      a.pairs.push_back({p.at("id").get<std::string>(), p.at("name").get<std::string>(),
                         p.at("root").get<std::string>(), p.at("kind").get<std::string>(),
                         p.at("mode").get<std::string>(), p.at("paused").get<bool>()});
    }
    a.next_pair = j.at("next_pair").get<std::uint64_t>();
    for (const auto& cj : j.at("chats")) {
      Conversation c;
      c.id = cj.at("id").get<std::string>();
      c.title = cj.at("title").get<std::string>();
      c.observer = cj.at("observer").get<bool>();
      c.closed = cj.at("closed").get<bool>();
      c.group = cj.at("group").get<bool>();
      c.members = cj.at("members").get<std::vector<std::string>>();
      c.unread = cj.at("unread").get<std::uint64_t>();
      for (const auto& m : cj.at("messages")) c.messages.push_back(message_from(m));
      a.chats.push_back(std::move(c));
    }
    a.next_message = j.at("next_message").get<std::uint64_t>();
    a.whatsnew_enabled = j.at("whatsnew_enabled").get<bool>();
    a.last_build = j.at("last_build").get<std::string>();
    a.whatsnew_shown = j.at("whatsnew_shown").get<std::vector<std::string>>();
    a.storage_approved = j.at("storage_approved").get<bool>();
    a.approved_at = j.at("approved_at").get<std::string>();
    a.last_sync_ms = j.at("last_sync_ms").get<std::int64_t>();
    // "activity" is optional; when it is missing or not an object it becomes an empty object.
    a.activity = j.value("activity", nlohmann::json::object());
    if (!a.activity.is_object()) a.activity = nlohmann::json::object();
    return a;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Account> AccountStore::load() {
  if (!file_) return std::nullopt;
  std::error_code ec;
  // A missing file is simply "none" and is not renamed.
  if (!std::filesystem::exists(*file_, ec)) return std::nullopt;
  std::ifstream in(*file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // On bad text this parse returns a discarded value instead of throwing. That value is not an
  // object, so `account_from_json` rejects it.
  auto value = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  auto account = account_from_json(value);
  if (!account) {
    // Keep the user's file for a look later; start afresh beside it.
    auto aside = *file_;
    // The suffix is the current time in seconds, so repeated failures in different seconds do not
    // overwrite each other's copies.
    aside += ".unreadable-" + std::to_string(::time(nullptr));
    // Rename errors are absorbed by `ec`; the result is still "none".
    std::filesystem::rename(*file_, aside, ec);
  }
  return account;
}

bool AccountStore::save(const Account& account) {
  if (!file_) return false;
  std::error_code ec;
  std::filesystem::create_directories(file_->parent_path(), ec);
  auto temp = *file_;
  // The process id in the temporary name keeps two processes writing the same account from sharing
  // one temporary file.
  temp += ".tmp-" + std::to_string(os::process_id());
  // One-space indent, non-ASCII kept as is, and invalid UTF-8 replaced rather than throwing during
  // dump.
  std::string text = to_json(account).dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  bool ok = os::write_new_file(temp, text, 0600, /*sync=*/true) == 0;
  if (ok) {
    // The stored file is replaced only after the temporary file was written in full, so a failed
    // write leaves the old account intact.
    std::filesystem::rename(temp, *file_, ec);
    ok = !ec;
  }
  // The temporary file is removed after either failure.
  if (!ok) std::filesystem::remove(temp, ec);
  return ok;
}

}  // namespace quorvan::agent_sim
