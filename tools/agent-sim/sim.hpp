#pragma once
// The stand-in agent's account logic: one handler per command of the catalogue, the link flow,
// the gallery transfers and the chat traffic. Requests come from the reader thread; timed work
// runs on the scheduler's thread; one mutex guards the state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account.hpp"
#include "gallery-catalogue.hpp"
#include "options.hpp"
#include "output.hpp"
#include "scheduler.hpp"

namespace quorvan::agent_sim {

class Sim {
 public:
  Sim(const Options& options, std::optional<std::filesystem::path> root, Output& output, Scheduler& scheduler);

  // Loads the account and starts the timed chat traffic.
  void start();
  // Answers one request object (it has a string `cmd`); the reply may come later.
  void handle(const nlohmann::json& request);
  // Stops the timed work from writing anything more and stores the account. Requests still
  // waiting (a link, a transfer) stay unanswered: the shell has asked the agent to end.
  void finish();

 private:
  using Args = nlohmann::json;
  using Id = nlohmann::json;
  // nullopt: the reply comes later.
  using Handler = std::optional<Outcome> (Sim::*)(const Args&, const Id&);
  static const std::map<std::string, Handler, std::less<>>& handlers();

  // status, link, folders, account, what's new, usage (sim.cpp, sim-link.cpp, sim-pairs.cpp)
  std::optional<Outcome> status(const Args&, const Id&);
  std::optional<Outcome> signoff(const Args&, const Id&);
  std::optional<Outcome> sync(const Args&, const Id&);
  std::optional<Outcome> link_begin(const Args&, const Id&);
  std::optional<Outcome> link_confirm(const Args&, const Id&);
  std::optional<Outcome> link_decline(const Args&, const Id&);
  std::optional<Outcome> pair_add(const Args&, const Id&);
  std::optional<Outcome> pair_pause(const Args&, const Id&);
  std::optional<Outcome> pair_resume(const Args&, const Id&);
  std::optional<Outcome> pair_remove(const Args&, const Id&);
  std::optional<Outcome> pair_mode(const Args&, const Id&);
  std::optional<Outcome> pair_move_preview(const Args&, const Id&);
  std::optional<Outcome> pair_move_apply(const Args&, const Id&);
  std::optional<Outcome> account_get(const Args&, const Id&);
  std::optional<Outcome> account_storage_approve(const Args&, const Id&);
  std::optional<Outcome> whatsnew_check(const Args&, const Id&);
  std::optional<Outcome> whatsnew_set(const Args&, const Id&);
  std::optional<Outcome> whatsnew_history(const Args&, const Id&);
  std::optional<Outcome> ux(const Args&, const Id&);
  std::optional<Outcome> trace_mail(const Args&, const Id&);
  std::optional<Outcome> wake(const Args&, const Id&);
  std::optional<Outcome> power_set(const Args&, const Id&);
  std::optional<Outcome> sweep(const Args&, const Id&);

  // gallery (sim-gallery.cpp)
  std::optional<Outcome> gallery_sources(const Args&, const Id&);
  std::optional<Outcome> gallery_months(const Args&, const Id&);
  std::optional<Outcome> gallery_items(const Args&, const Id&);
  std::optional<Outcome> gallery_thumb(const Args&, const Id&);
  std::optional<Outcome> gallery_refresh(const Args&, const Id&);
  std::optional<Outcome> gallery_open(const Args&, const Id&);
  std::optional<Outcome> gallery_save(const Args&, const Id&);
  std::optional<Outcome> gallery_cancel(const Args&, const Id&);

  // chats (sim-chats.cpp)
  std::optional<Outcome> chat_info(const Args&, const Id&);
  std::optional<Outcome> chat_conversations(const Args&, const Id&);
  std::optional<Outcome> chat_messages(const Args&, const Id&);
  std::optional<Outcome> chat_mark_read(const Args&, const Id&);
  std::optional<Outcome> chat_send(const Args&, const Id&);
  std::optional<Outcome> chat_send_file(const Args&, const Id&);
  std::optional<Outcome> chat_send_voice(const Args&, const Id&);
  std::optional<Outcome> chat_react(const Args&, const Id&);
  std::optional<Outcome> chat_open_attachment(const Args&, const Id&);
  std::optional<Outcome> chat_save_attachment(const Args&, const Id&);
  std::optional<Outcome> chat_search(const Args&, const Id&);

  // Helpers; those named *_locked expect `mutex_` held.
  void persist_locked();
  std::optional<Outcome> require_linked_locked() const;
  std::optional<Outcome> require_chats_locked() const;
  Pair* find_pair_locked(const Args& args);
  void emit_qr_locked();
  void schedule_qr_locked();
  void phone_scanned();
  void reset_link_locked(const std::string& failure);
  void schedule_chat_traffic();
  void chat_traffic();
  void deliver_later(std::string conversation, std::string message, std::string state, std::chrono::milliseconds after);
  Conversation* find_conversation_locked(const Args& args);
  Message* find_message_locked(Conversation& c, const Args& args);
  nlohmann::json message_record_locked(const Message& m) const;
  std::optional<Outcome> materialize_locked(const Conversation& c, Message& m);
  std::optional<Outcome> check_writable_locked(const Conversation& c) const;
  Message& append_message_locked(Conversation& c, Message m);
  void add_long_chat_locked();
  // Takes the long chat out of the account while it is stored: it is made anew at each start,
  // and storing it would cost every change a write of megabytes. Its place and the chat.
  std::optional<std::pair<std::size_t, Conversation>> set_aside_long_chat_locked();

  struct Transfer {
    Id id;
    std::string ticket;
    const GalleryEntry* entry = nullptr;
    std::optional<std::filesystem::path> save_dir;
    int step = 0;
    Scheduler::JobId job = 0;
  };
  std::optional<Outcome> start_transfer(const Args& args, const Id& id, std::optional<std::filesystem::path> save_dir);
  void transfer_step(std::string key);
  std::optional<std::filesystem::path> original_path(const GalleryEntry& entry) const;
  Outcome write_original_locked(const GalleryEntry& entry, std::filesystem::path& path);

  std::int64_t now_ms() const;
  std::string random_digits(int count);

  const Options& options_;
  const std::optional<std::filesystem::path> root_;
  Output& output_;
  Scheduler& scheduler_;
  GalleryCatalogue catalogue_;

  std::mutex mutex_;  // over everything below
  Account account_;
  std::optional<std::filesystem::path> account_file_;
  std::mt19937 random_;

  struct LinkFlow {
    bool active = false;      // a code is shown, the phone has not scanned it yet
    std::vector<Id> waiting;  // link.begin requests to answer with the number
    std::string number;       // set once the phone has scanned the code
    std::string device;
    bool chat = false;
    std::uint64_t generation = 0;  // tells the timed jobs of an older flow to stop
  } link_;

  std::map<std::string, Transfer> transfers_;  // by ticket
  std::uint64_t next_transfer_ = 1;
  bool finished_ = false;
  std::chrono::steady_clock::time_point keys_shared_at_;  // the gallery waits for keys until then
};

}  // namespace quorvan::agent_sim
