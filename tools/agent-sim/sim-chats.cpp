// The family's chats: conversations, messages with attachments below the chat-media folder,
// reactions, search, and messages from the family now and then as "chat.new" events.
#include <algorithm>
#include <array>

#include "args.hpp"
#include "files.hpp"
#include "media.hpp"
#include "sim.hpp"

namespace quorvan::agent_sim {
namespace {

// Each conversation keeps at most this many messages; append_message_locked drops the oldest once
// a 301st is added.
constexpr std::size_t kKeptMessages = 300;
// This is 25 MiB. It limits files read from disk and decoded voice notes; chat_send_file passes it
// to read_file, which reports too_big beyond it.
constexpr std::uint64_t kMaxFileBytes = 25ull * 1024 * 1024;

// Text wins over kind, so a captioned photo previews as its caption. Otherwise there is a label
// per kind, then the attachment's name, and an empty string when a message has neither. Used for
// the conversation list and for search hits.
std::string preview_of(const Message& m) {
  if (!m.text.empty()) return m.text;
  if (m.kind == "image") return "📷 Photo";
  if (m.kind == "voice") return "🎤 Voice message";
  if (m.kind == "video") return "🎬 Video";
  if (m.attachment) return "📄 " + m.attachment->name;
  return "";
}

// Lowers only the bytes A to Z. Bytes of multi-byte UTF-8 characters pass through unchanged, so
// search ignores case only for ASCII letters.
std::string lower_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The extension is compared in lower case, so "Beach.JPG" gives ".jpg" and the kind "image". Any
// unlisted extension, audio included, becomes "document".
std::string kind_for(const std::string& name) {
  auto ext = lower_ascii(std::filesystem::path(name).extension().string());
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".webp" || ext == ".bmp")
    return "image";
  if (ext == ".mp4" || ext == ".webm" || ext == ".mov" || ext == ".mkv") return "video";
  return "document";
}

}  // namespace

// Returns the refusal to send back, or nullopt when the call may go ahead. The account must pass
// require_linked_locked and its scopes must contain "chat".
std::optional<Outcome> Sim::require_chats_locked() const {
  if (auto refused = require_linked_locked()) return refused;
  if (std::find(account_.scopes.begin(), account_.scopes.end(), "chat") == account_.scopes.end()) {
    return Outcome::failure("Chats are not linked on this computer. Link again with chats.");
  }
  return std::nullopt;
}

// A linear search over the account's chats by the "conversationId" argument; a missing argument is
// looked up as an empty string. The pointer goes into account_.chats and is used only while the
// lock is held.
Conversation* Sim::find_conversation_locked(const Args& args) {
  auto id = text_arg(args, "conversationId").value_or("");
  for (auto& c : account_.chats)
    if (c.id == id) return &c;
  return nullptr;
}

// The same lookup inside one conversation by "messageId". The pointer goes into c.messages, which
// append_message_locked can shift, so it is used before any further append.
Message* Sim::find_message_locked(Conversation& c, const Args& args) {
  auto id = text_arg(args, "messageId").value_or("");
  for (auto& m : c.messages)
    if (m.id == id) return &m;
  return nullptr;
}

// Every write (send, file, voice, react) checks this first. Readers-along cannot write, and a
// closed chat refuses writes from anyone.
std::optional<Outcome> Sim::check_writable_locked(const Conversation& c) const {
  if (c.observer) return Outcome::failure("You are reading along in this chat; you cannot write here.");
  if (c.closed) return Outcome::failure("This chat is closed.");
  return std::nullopt;
}

// Ids come from one account-wide counter ("m1", "m2", ...), so no two chats share a message id.
// Erasing the front shifts the vector and moves earlier elements; the returned reference is to the
// new last element.
Message& Sim::append_message_locked(Conversation& c, Message m) {
  m.id = "m" + std::to_string(account_.next_message++);
  c.messages.push_back(std::move(m));
  if (c.messages.size() > kKeptMessages) c.messages.erase(c.messages.begin());
  return c.messages.back();
}

// Builds the record the page reads for one message; "mine" is true when the sender is "me".
nlohmann::json Sim::message_record_locked(const Message& m) const {
  nlohmann::json j = {{"id", m.id},     {"mine", m.sender == "me"}, {"senderName", member_name(m.sender)},
                      {"kind", m.kind}, {"text", m.text},           {"sentAt", m.sent_at}};
  if (m.attachment) {
    nlohmann::json a = {{"name", m.attachment->name}, {"size", m.attachment->size}};
    if (m.attachment->duration) a["duration"] = *m.attachment->duration;
    j["attachment"] = std::move(a);
  } else {
    j["attachment"] = nullptr;
  }
  // One reaction per person; the list counts each emoji once, in order of first use.
  auto reactions = nlohmann::json::array();
  // The first pass collects distinct emojis in order of first use, the second counts each.
  // Reactions [me 👍, a ❤️, b 👍] give 👍 count 2 mine true, then ❤️ count 1 mine false.
  std::vector<std::string> order;
  for (const auto& r : m.reactions)
    if (std::find(order.begin(), order.end(), r.emoji) == order.end()) order.push_back(r.emoji);
  for (const auto& e : order) {
    int count = 0;
    bool mine = false;
    for (const auto& r : m.reactions)
      if (r.emoji == e) {
        ++count;
        mine = mine || r.who == "me";
      }
    reactions.push_back({{"emoji", e}, {"count", count}, {"mine", mine}});
  }
  j["reactions"] = std::move(reactions);
  // The delivery state (sent, delivered, read) is reported only for one's own messages.
  if (m.sender == "me") j["state"] = m.state;
  return j;
}

// Makes the file of a seeded attachment on first use and fills in its size.
std::optional<Outcome> Sim::materialize_locked(const Conversation& c, Message& m) {
  if (!m.attachment) return Outcome::failure("This message has no attachment.");
  auto& a = *m.attachment;
  std::error_code ec;
  // Returns early when the file is already under chat-media. Otherwise the bytes are generated
  // again, which also covers a file removed from disk.
  if (root_ && !a.file.empty() && std::filesystem::exists(*root_ / "chat-media" / a.file, ec)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  // The seed comes from the message id, so one message gives the same picture or sound on each
  // call within a run; std::hash need only agree within one execution.
  std::uint32_t seed = static_cast<std::uint32_t>(std::hash<std::string>{}(m.id));
  if (m.kind == "image") {
    auto jpeg = draw_photo({1024, 768, seed, ""}, 85);
    if (!jpeg) return Outcome::failure("The photo could not be decrypted.");
    bytes = std::move(*jpeg);
  } else if (m.kind == "voice") {
    bytes = beeps_wav(a.duration.value_or(3.0), seed);
    // Generated voice is WAV, so the name's extension follows: "hello.m4a" becomes "hello.wav".
    if (std::filesystem::path(a.name).extension() != ".wav")
      a.name = std::filesystem::path(a.name).stem().string() + ".wav";
  } else if (m.kind == "video") {
    auto clip = video_clip(0);
    if (clip.empty()) return Outcome::failure("This video is not available on this computer.");
    bytes.assign(clip.begin(), clip.end());
  } else {
    std::string text = "Made-up attachment of the Quorvan stand-in agent: " + a.name + "\n";
    bytes.assign(text.begin(), text.end());
  }
  // The size is set from the generated bytes even when there is no data folder and the call fails
  // just below.
  a.size = bytes.size();
  if (!root_) return Outcome::failure("There is no data folder on this computer.");
  // The path is relative to chat-media, as "<chat id>/<message id>-<safe name>", e.g.
  // "c-cousins/m42-IMG_1234.JPG". The message-id prefix keeps two attachments with the same name
  // apart.
  a.file = c.id + "/" + m.id + "-" + safe_file_name(a.name, "file");
  if (auto error = write_file_atomic(*root_ / "chat-media" / a.file, bytes)) return Outcome::failure(*error);
  return std::nullopt;
}

// Scopes are reported only when linked; an unlinked account shows an empty list.
std::optional<Outcome> Sim::chat_info(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  return Outcome::success(
      {{"linked", account_.linked}, {"scopes", account_.linked ? account_.scopes : std::vector<std::string>{}}});
}

std::optional<Outcome> Sim::chat_conversations(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  std::vector<const Conversation*> order;
  for (const auto& c : account_.chats) order.push_back(&c);
  // A chat with no messages sorts as time 0, after every chat that has messages; stable_sort keeps
  // account order among equal times.
  auto last = [](const Conversation* c) { return c->messages.empty() ? 0 : c->messages.back().sent_at; };
  std::stable_sort(order.begin(), order.end(), [&](auto* a, auto* b) { return last(a) > last(b); });
  auto list = nlohmann::json::array();
  for (const auto* c : order) {
    list.push_back({{"id", c->id},
                    {"title", c->title},
                    {"unread", c->unread},
                    {"lastPreview", c->messages.empty() ? "" : preview_of(c->messages.back())},
                    {"observer", c->observer},
                    {"closed", c->closed},
                    {"group", c->group}});
  }
  return Outcome::success(std::move(list));
}

std::optional<Outcome> Sim::chat_messages(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  // The limit is read in the range 1 to 1000 and defaults to 100.
  auto limit = static_cast<std::size_t>(int_arg(args, "limit", 1, 1000).value_or(100));
  bool made = false;
  auto list = nlohmann::json::array();
  // Only the newest `limit` messages are returned, oldest first. With 300 messages and limit 100
  // these are indices 200 to 299.
  std::size_t first = c->messages.size() > limit ? c->messages.size() - limit : 0;
  for (std::size_t i = first; i < c->messages.size(); ++i) {
    auto& m = c->messages[i];
    // Seeded attachments with no file yet are generated while listing. `made` records a change, so
    // state is persisted once after the loop rather than per message.
    if (m.attachment && m.attachment->file.empty() && root_) {
      materialize_locked(*c, m);
      made = true;
    }
    list.push_back(message_record_locked(m));
  }
  if (made) persist_locked();
  return Outcome::success({{"messages", std::move(list)}});
}

std::optional<Outcome> Sim::chat_mark_read(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  // Persists only when the counter actually changes.
  if (c->unread != 0) {
    c->unread = 0;
    persist_locked();
  }
  return Outcome::success();
}

// Moves one message's delivery state later, on the scheduler thread. The ids are captured by value
// and looked up again under the lock, because pointers into the vectors may no longer hold by
// then.
void Sim::deliver_later(std::string conversation, std::string message, std::string state,
                        std::chrono::milliseconds after) {
  scheduler_.after(after, [this, conversation, message, state] {
    {
      std::lock_guard lock(mutex_);
      // Nothing is changed or emitted once the simulation has finished.
      if (finished_) return;
      auto* c = find_conversation_locked({{"conversationId", conversation}});
      if (c == nullptr) return;
      auto* m = find_message_locked(*c, {{"messageId", message}});
      // A message already read is never moved back, so a late "delivered" job cannot overwrite
      // "read". A message dropped by the 300 cap is simply not found.
      if (m == nullptr || m->state == "read") return;
      m->state = state;
      persist_locked();
    }
    // The event goes out after the inner block has released the lock.
    output_.event({{"event", "chat.synced"}});
  });
}

std::optional<Outcome> Sim::chat_send(const Args& args, const Id&) {
  // The argument is checked before taking the lock.
  auto text = text_arg(args, "text");
  if (!text) return Outcome::failure("text must be a text");
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  if (auto refused = check_writable_locked(*c)) return refused;
  Message m;
  m.sender = "me";
  m.text = *text;
  m.sent_at = now_ms();
  m.state = "sent";
  // `stored` is a reference into the vector; its id is read below before anything else can append.
  auto& stored = append_message_locked(*c, std::move(m));
  persist_locked();
  // Two jobs follow: delivered after 1.5 s, then read after 5 s.
  deliver_later(c->id, stored.id, "delivered", std::chrono::milliseconds(1500));
  deliver_later(c->id, stored.id, "read", std::chrono::milliseconds(5000));
  return Outcome::success({{"messageId", stored.id}});
}

std::optional<Outcome> Sim::chat_send_file(const Args& args, const Id&) {
  auto path = text_arg(args, "path").value_or("");
  // Only absolute paths are accepted, because the file is read from disk by this process.
  if (path.empty() || !std::filesystem::path(path).is_absolute()) return Outcome::failure("Choose a file first.");
  {
    std::lock_guard lock(mutex_);
    if (auto refused = require_chats_locked()) return refused;
    auto* c = find_conversation_locked(args);
    if (c == nullptr) return Outcome::failure("There is no such chat.");
    if (auto refused = check_writable_locked(*c)) return refused;
    if (!root_) return Outcome::failure("There is no data folder on this computer.");
  }
  auto read = read_file(path, kMaxFileBytes);  // outside the lock: up to 25 MiB
  if (read.too_big) return Outcome::failure("The file is larger than 25 MB.");
  if (!read.error.empty()) return Outcome::failure(read.error);

  // The lock is taken again and the chat looked up anew, because the vector may have changed while
  // the file was read.
  std::lock_guard lock(mutex_);
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  Message m;
  m.sender = "me";
  m.sent_at = now_ms();
  m.state = "sent";
  // safe_file_name turns the chosen path into the stored and shown name, and kind_for types it by
  // extension.
  auto name = safe_file_name(path, "file");
  m.kind = kind_for(name);
  m.attachment = Attachment{name, read.bytes.size(), std::nullopt, ""};
  auto& stored = append_message_locked(*c, std::move(m));
  // The on-disk name needs the message id, which exists only after the append.
  stored.attachment->file = c->id + "/" + stored.id + "-" + name;
  // On a failed write the just-added message is removed, so no message points at a file that was
  // not written.
  if (auto error = write_file_atomic(*root_ / "chat-media" / stored.attachment->file, read.bytes)) {
    c->messages.pop_back();
    return Outcome::failure(*error);
  }
  persist_locked();
  // Files and voice notes go only as far as "delivered"; no "read" job is scheduled for them.
  deliver_later(c->id, stored.id, "delivered", std::chrono::milliseconds(1500));
  return Outcome::success({{"messageId", stored.id}});
}

std::optional<Outcome> Sim::chat_send_voice(const Args& args, const Id&) {
  auto data = text_arg(args, "data");
  auto mime = text_arg(args, "mime").value_or("");
  auto duration = number_arg(args, "duration");
  if (!data || data->empty()) return Outcome::failure("The voice note is empty.");
  // The duration must lie between 0 and 86,400 seconds.
  if (!duration || *duration < 0 || *duration > 24 * 3600)
    return Outcome::failure("duration must be a number of seconds");
  // The size limit applies to the decoded bytes, not to the base64 text.
  auto bytes = base64_decode(*data);
  if (!bytes || bytes->empty()) return Outcome::failure("The voice note could not be read.");
  if (bytes->size() > kMaxFileBytes) return Outcome::failure("The file is larger than 25 MB.");
  // The extension comes from the MIME prefix, so "audio/webm;codecs=opus" gives ".webm"; any other
  // type gets ".audio".
  std::string ext = mime.starts_with("audio/mp4")    ? ".m4a"
                    : mime.starts_with("audio/ogg")  ? ".ogg"
                    : mime.starts_with("audio/webm") ? ".webm"
                                                     : ".audio";

  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  if (auto refused = check_writable_locked(*c)) return refused;
  if (!root_) return Outcome::failure("There is no data folder on this computer.");
  Message m;
  m.sender = "me";
  m.kind = "voice";
  m.sent_at = now_ms();
  m.state = "sent";
  m.attachment = Attachment{"voice-note" + ext, bytes->size(), *duration, ""};
  auto& stored = append_message_locked(*c, std::move(m));
  stored.attachment->file = c->id + "/" + stored.id + "-voice-note" + ext;
  if (auto error = write_file_atomic(*root_ / "chat-media" / stored.attachment->file, *bytes)) {
    c->messages.pop_back();
    return Outcome::failure(*error);
  }
  persist_locked();
  deliver_later(c->id, stored.id, "delivered", std::chrono::milliseconds(1500));
  return Outcome::success({{"messageId", stored.id}});
}

std::optional<Outcome> Sim::chat_react(const Args& args, const Id&) {
  auto emoji = text_arg(args, "emoji").value_or("");
  // The limit counts bytes, not characters. Up to 32 bytes leaves room for emoji built from
  // joiners and modifiers.
  if (emoji.empty() || emoji.size() > 32) return Outcome::failure("emoji must be one emoji");
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  if (auto refused = check_writable_locked(*c)) return refused;
  auto* m = find_message_locked(*c, args);
  if (m == nullptr) return Outcome::failure("There is no such message.");
  if (m->kind == "undecryptable" || m->kind == "unsupported")
    return Outcome::failure("You cannot react to this message.");
  // The same emoji again takes the reaction back; another one replaces it.
  auto mine = std::find_if(m->reactions.begin(), m->reactions.end(), [](const Reaction& r) { return r.who == "me"; });
  if (mine != m->reactions.end() && mine->emoji == emoji) m->reactions.erase(mine);
  else if (mine != m->reactions.end()) mine->emoji = emoji;
  else m->reactions.push_back({"me", emoji});
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::chat_open_attachment(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  auto* m = find_message_locked(*c, args);
  if (m == nullptr) return Outcome::failure("There is no such message.");
  // On success root_ is set, because materialize_locked fails without a data folder. State is
  // persisted since the name, size or file may have been filled in.
  if (auto failed = materialize_locked(*c, *m)) return failed;
  persist_locked();
  return Outcome::success({{"path", (*root_ / "chat-media" / m->attachment->file).string()}});
}

std::optional<Outcome> Sim::chat_save_attachment(const Args& args, const Id&) {
  auto dir = text_arg(args, "dir").value_or("");
  std::error_code ec;
  if (dir.empty() || !std::filesystem::path(dir).is_absolute() || !std::filesystem::is_directory(dir, ec)) {
    return Outcome::failure("The folder does not exist: " + dir);
  }
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  auto* c = find_conversation_locked(args);
  if (c == nullptr) return Outcome::failure("There is no such chat.");
  auto* m = find_message_locked(*c, args);
  if (m == nullptr) return Outcome::failure("There is no such message.");
  if (auto failed = materialize_locked(*c, *m)) return failed;
  persist_locked();
  // free_name picks a name in dir from the attachment's name. copy_options::none makes copy_file
  // fail rather than overwrite an existing target.
  auto target = free_name(dir, m->attachment->name);
  std::filesystem::copy_file(*root_ / "chat-media" / m->attachment->file, target, std::filesystem::copy_options::none,
                             ec);
  if (ec) return Outcome::failure("cannot save to " + dir + ": " + ec.message());
  return Outcome::success({{"path", target.string()}});
}

std::optional<Outcome> Sim::chat_search(const Args& args, const Id&) {
  // The query is lowered before locking; an empty query yields no hits.
  auto query = lower_ascii(text_arg(args, "query").value_or(""));
  std::lock_guard lock(mutex_);
  if (auto refused = require_chats_locked()) return refused;
  struct Hit {
    const Conversation* c;
    const Message* m;
  };
  std::vector<Hit> hits;
  if (!query.empty()) {
    for (const auto& c : account_.chats)
      for (const auto& m : c.messages) {
        // Matches the query as a substring of the text or of the attachment name, with ASCII case
        // folded.
        bool found = lower_ascii(m.text).find(query) != std::string::npos ||
                     (m.attachment && lower_ascii(m.attachment->name).find(query) != std::string::npos);
        if (found) hits.push_back({&c, &m});
      }
  }
  // Hits are ordered newest first across all chats, then cut to 50.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.m->sent_at > b.m->sent_at; });
  if (hits.size() > 50) hits.resize(50);
  auto list = nlohmann::json::array();
  for (const auto& h : hits) {
    list.push_back({{"conversationId", h.c->id},
                    {"title", h.c->title},
                    {"sentAt", h.m->sent_at},
                    {"senderName", member_name(h.m->sender)},
                    {"text", preview_of(*h.m)}});
  }
  return Outcome::success(std::move(list));
}

// ---- the family writes now and then ----

void Sim::schedule_chat_traffic() {
  // An interval of zero turns the family's messages off.
  if (options_.chat_every.count() == 0) return;
  // Now and then, not like a clock: within a fifth either side of the interval.
  auto every = options_.chat_every.count();
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    // With an interval of 10,000 ms the delay is drawn from 8,000 to 12,000 ms. random_ is drawn
    // from under the lock, like every other use here.
    delay = std::chrono::milliseconds(std::uniform_int_distribution<long long>(every * 4 / 5, every * 6 / 5)(random_));
  }
  // Each job posts one message and then schedules the next, so the chain goes on for as long as
  // the scheduler runs jobs.
  scheduler_.after(delay, [this] {
    chat_traffic();
    schedule_chat_traffic();
  });
}

void Sim::chat_traffic() {
  static const std::array<const char*, 10> lines = {"Dinner at 7?",
                                                    "Who took the charger again?",
                                                    "I'm at the pharmacy, need anything?",
                                                    "Look at this sunset!",
                                                    "Don't forget Bunica's birthday on Friday 🎂",
                                                    "Running 10 minutes late",
                                                    "Can someone feed the cat?",
                                                    "Homework done ✅",
                                                    "Parking is full, I'll wait outside",
                                                    "Love you all ❤️"};
  nlohmann::json event;
  {
    std::lock_guard lock(mutex_);
    // Any refusal (not linked, or no chat scope) skips this round only; the chain still continues.
    if (finished_ || require_chats_locked()) return;
    std::vector<Conversation*> open;
    for (auto& c : account_.chats)
      if (!c.closed && !c.members.empty()) open.push_back(&c);
    if (open.empty()) return;
    auto& c = *open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(random_)];
    Message m;
    m.sender = c.members[std::uniform_int_distribution<std::size_t>(0, c.members.size() - 1)(random_)];
    m.sent_at = now_ms();
    // One draw in five (a 0 from 0 to 4) makes a photo instead of a text line.
    bool photo = std::uniform_int_distribution<int>(0, 4)(random_) == 0;
    if (photo) {
      m.kind = "image";
      // The size starts at 0; materialize_locked below generates the file and sets the real size.
      m.attachment = Attachment{"IMG_" + random_digits(4) + ".JPG", 0, std::nullopt, ""};
    } else {
      m.text = lines[std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(random_)];
    }
    auto& stored = append_message_locked(c, std::move(m));
    materialize_locked(c, stored);
    // The unread counter rises with each arriving message until chat_mark_read resets it.
    ++c.unread;
    persist_locked();
    // The preview is the message text, empty for photos; those carry "attachment": "photo"
    // instead.
    event = {{"event", "chat.new"},
             {"conversationId", c.id},
             {"messageId", stored.id},
             {"title", c.title},
             {"from", member_name(stored.sender)},
             {"preview", stored.text},
             {"observer", c.observer},
             {"sentAt", stored.sent_at}};
    if (photo) event["attachment"] = "photo";
  }
  // Emitted after the lock is released.
  output_.event(event);
}

}  // namespace quorvan::agent_sim
