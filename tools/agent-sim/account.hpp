#pragma once
// The made-up family account that the stand-in keeps between runs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvan::agent_sim {

struct Pair {
  std::string id, name, root, kind, mode;
  bool paused = false;
};

struct Reaction {
  std::string who;  // a member id; "me" for the user
  std::string emoji;
};

struct Attachment {
  std::string name;
  std::uint64_t size = 0;
  std::optional<double> duration;
  std::string file;  // path below the chat-media folder; empty until the file is made
};

struct Message {
  std::string id;
  std::string sender;  // a member id; "me" for the user
  std::string kind = "text";
  std::string text;
  std::optional<Attachment> attachment;
  std::vector<Reaction> reactions;
  std::int64_t sent_at = 0;  // ms since 1970
  std::string state;         // own messages only
};

struct Conversation {
  std::string id, title;
  bool observer = false, closed = false, group = false;
  std::vector<std::string> members;  // member ids other than "me"
  std::vector<Message> messages;     // oldest first
  std::uint64_t unread = 0;
};

struct Account {
  bool linked = false;
  std::string name;    // the account shown as "Connected as"
  std::string device;  // the name this computer was linked under
  std::vector<std::string> scopes;
  std::vector<Pair> pairs;
  std::uint64_t next_pair = 1;
  std::vector<Conversation> chats;
  std::uint64_t next_message = 1;
  bool whatsnew_enabled = true;
  std::string last_build;                   // the build that last asked whatsnew.check
  std::vector<std::string> whatsnew_shown;  // builds whose card was shown
  bool storage_approved = false;
  std::string approved_at;
  std::int64_t last_sync_ms = 0;
  nlohmann::json activity = nlohmann::json::object();  // wake, power, sweep, usage and trace records
};

// Display name of a member id.
std::string member_name(const std::string& member);

// A fresh account: not linked, no folder pairs, the family's chats.
Account fresh_account(std::int64_t now_ms);

nlohmann::json to_json(const Account& account);
// Fails (nullopt) on anything that is not an account written by `to_json`.
std::optional<Account> account_from_json(const nlohmann::json& value);

// The account file, written whole to a temporary file and renamed over the old one.
class AccountStore {
 public:
  explicit AccountStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}
  // The stored account, or nothing when there is none. An unreadable file is renamed aside
  // (kept, never deleted) and counts as none.
  std::optional<Account> load();
  // False when it could not be written; the account then lives on in memory.
  bool save(const Account& account);

 private:
  std::optional<std::filesystem::path> file_;
};

}  // namespace quorvan::agent_sim
