/*
 * Sim turns JSON requests into replies. handle looks up the "cmd" in a fixed table of member
 * handlers, runs the handler and sends whatever Outcome it returns; a handler that returns none
 * replies later by itself. All account state lives in account_ behind mutex_, methods ending in
 * _locked expect that lock to be held, and each change is saved through persist_locked. start must
 * run before requests: it loads or creates the account and applies the linked option. finish sets
 * finished_ so that scheduled callbacks do nothing, and folder counts run outside the lock on
 * roots copied while it was held.
 */
#include "sim.hpp"

#include <chrono>
#include <ctime>

#include "args.hpp"
#include "folder-scan.hpp"
#include "os/system.hpp"
#include "release-notes.hpp"

namespace quorvan::agent_sim {

namespace {
constexpr const char* kNotLinked = "This computer is not linked to a family account.";
}

// Without a root, account_file_ keeps its default value. The generator is seeded from
// random_device, so codes and numbers differ per run.
Sim::Sim(const Options& options, std::optional<std::filesystem::path> root, Output& output, Scheduler& scheduler)
    : options_(options),
      root_(std::move(root)),
      output_(output),
      scheduler_(scheduler),
      catalogue_(options.scale.gallery_items),
      random_(std::random_device{}()) {
  if (root_) account_file_ = *root_ / "agent-sim" / "account.json";
}

const std::map<std::string, Sim::Handler, std::less<>>& Sim::handlers() {
  // Built once on first use. Each key is the cmd text that a request carries, and std::less<>
  // allows lookup by any string-like key.
  static const std::map<std::string, Handler, std::less<>> table = {
      {"status", &Sim::status},
      {"signoff", &Sim::signoff},
      {"sync", &Sim::sync},
      {"link.begin", &Sim::link_begin},
      {"link.confirm", &Sim::link_confirm},
      {"link.decline", &Sim::link_decline},
      {"pair.add", &Sim::pair_add},
      {"pair.pause", &Sim::pair_pause},
      {"pair.resume", &Sim::pair_resume},
      {"pair.remove", &Sim::pair_remove},
      {"pair.mode", &Sim::pair_mode},
      {"pair.move.preview", &Sim::pair_move_preview},
      {"pair.move.apply", &Sim::pair_move_apply},
      {"account.get", &Sim::account_get},
      {"account.storage_approve", &Sim::account_storage_approve},
      {"whatsnew.check", &Sim::whatsnew_check},
      {"whatsnew.set", &Sim::whatsnew_set},
      {"whatsnew.history", &Sim::whatsnew_history},
      {"ux", &Sim::ux},
      {"trace.mail", &Sim::trace_mail},
      {"wake", &Sim::wake},
      {"power.set", &Sim::power_set},
      {"sweep", &Sim::sweep},
      {"gallery.sources", &Sim::gallery_sources},
      {"gallery.months", &Sim::gallery_months},
      {"gallery.items", &Sim::gallery_items},
      {"gallery.thumb", &Sim::gallery_thumb},
      {"gallery.refresh", &Sim::gallery_refresh},
      {"gallery.open", &Sim::gallery_open},
      {"gallery.save", &Sim::gallery_save},
      {"gallery.cancel", &Sim::gallery_cancel},
      {"chat.info", &Sim::chat_info},
      {"chat.conversations", &Sim::chat_conversations},
      {"chat.messages", &Sim::chat_messages},
      {"chat.markRead", &Sim::chat_mark_read},
      {"chat.send", &Sim::chat_send},
      {"chat.sendFile", &Sim::chat_send_file},
      {"chat.sendVoice", &Sim::chat_send_voice},
      {"chat.react", &Sim::chat_react},
      {"chat.openAttachment", &Sim::chat_open_attachment},
      {"chat.saveAttachment", &Sim::chat_save_attachment},
      {"chat.search", &Sim::chat_search},
  };
  return table;
}

void Sim::start() {
  {
    std::lock_guard lock(mutex_);
    AccountStore store(account_file_);
    std::optional<Account> stored;
    // fresh skips the stored file, and when nothing loads, a new account is made.
    if (!options_.fresh) stored = store.load();
    account_ = stored ? std::move(*stored) : fresh_account(now_ms());
    // The linked option overrides the stored flag: linking fills in full scopes and a device name
    // only where they are empty, and unlinking drops all scopes.
    if (options_.linked) {
      account_.linked = *options_.linked;
      if (account_.linked && account_.scopes.empty()) account_.scopes = {"sync", "gallery", "chat"};
      if (account_.linked && account_.device.empty()) account_.device = "This computer";
      if (!account_.linked) account_.scopes.clear();
    }
    // The long chat is rebuilt at every start to the configured length; persist_locked keeps it
    // out of the file.
    if (options_.scale.chat_messages > 0) add_long_chat_locked();
    keys_shared_at_ = std::chrono::steady_clock::now() + options_.keys_after;
    persist_locked();
  }
  // Chat traffic is scheduled only after the lock is released.
  schedule_chat_traffic();
}

void Sim::handle(const nlohmann::json& request) {
  // A request must carry a string cmd, or at and get_ref throw; since this runs before the try
  // below, that exception leaves handle.
  const auto& cmd = request.at("cmd").get_ref<const std::string&>();
  // A request without an id is answered with a null id.
  Id id = request.contains("id") ? request.at("id") : Id(nullptr);
  auto it = handlers().find(cmd);
  if (it == handlers().end()) {
    output_.reply(id, Outcome::failure("unknown command: " + cmd));
    return;
  }
  std::optional<Outcome> outcome;
  try {
    outcome = (this->*(it->second))(request, id);
  } catch (const std::exception& e) {
    // A slip in a handler must cost one request, never the program.
    outcome = Outcome::failure(std::string("internal error in ") + cmd + ": " + e.what());
  }
  // No outcome means the handler has kept the id and replies later, as link.begin does.
  if (outcome) output_.reply(id, std::move(*outcome));
}

void Sim::finish() {
  std::lock_guard lock(mutex_);
  // After this, every scheduled callback that checks finished_ returns without acting.
  finished_ = true;
  persist_locked();
}

void Sim::persist_locked() {
  // The long chat is lifted out before saving and put back at its old index, so the file never
  // holds it and chat order is kept. For example, with it at index 2 of 5, four chats are saved
  // and it returns to index 2.
  auto aside = set_aside_long_chat_locked();
  AccountStore(account_file_).save(account_);
  if (aside)
    account_.chats.insert(account_.chats.begin() + static_cast<std::ptrdiff_t>(aside->first), std::move(aside->second));
}

std::optional<Outcome> Sim::require_linked_locked() const {
  if (!account_.linked) return Outcome::failure(kNotLinked);
  return std::nullopt;
}

std::int64_t Sim::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Sim::random_digits(int count) {
  std::string out;
  std::uniform_int_distribution<int> digit(0, 9);
  // Each character is one of '0' to '9'; a count of 0 or less gives an empty string.
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + digit(random_)));
  return out;
}

std::optional<Outcome> Sim::status(const Args&, const Id&) {
  std::vector<std::string> roots;
  std::int64_t last_sync = 0;
  nlohmann::json reply;
  {
    std::lock_guard lock(mutex_);
    // An unlinked account is answered with only linked false, with no pairs or schedule.
    if (!account_.linked) return Outcome::success({{"linked", false}});
    auto pairs = nlohmann::json::array();
    for (const auto& p : account_.pairs) {
      pairs.push_back(
          {{"id", p.id}, {"name", p.name}, {"root", p.root}, {"paused", p.paused}, {"kind", p.kind}, {"mode", p.mode}});
      // Paused pairs are listed, but their folders are not counted.
      if (!p.paused) roots.push_back(p.root);
    }
    last_sync = account_.last_sync_ms;
    reply = {{"linked", true}, {"name", account_.name}, {"device", account_.device}, {"pairs", std::move(pairs)}};
  }
  // Files changed since the last sync wait for the next one; counted outside the lock.
  auto since = std::filesystem::file_time_type::clock::now() -
               std::chrono::milliseconds(std::max<std::int64_t>(0, now_ms() - last_sync));
  std::uint64_t queued = 0;
  // For each unpaused root, count_folder counts files changed since the last sync, or every file
  // when no sync has happened yet, since a last_sync of 0 passes the clock's minimum. The window
  // reaches back now minus last_sync ms, so a sync 90 s ago gives 90,000 ms, and the max with 0
  // keeps a future last_sync from reaching ahead. A root that cannot be counted adds nothing.
  for (const auto& root : roots)
    if (auto count = count_folder(root, last_sync == 0 ? std::filesystem::file_time_type::min() : since, 20'000,
                                  /*check_readable=*/false)) {
      queued += count->changed;
    }
  reply["schedule"] = {{"sync_every_min", 15}, {"queued_files", queued}};
  return Outcome::success(std::move(reply));
}

std::optional<Outcome> Sim::signoff(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  // Any link in progress is cancelled and its waiters fail; the pairs, device and name stay in the
  // account.
  reset_link_locked("The link was cancelled.");
  account_.linked = false;
  account_.scopes.clear();
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::sync(const Args& args, const Id&) {
  {
    std::lock_guard lock(mutex_);
    if (auto refused = require_linked_locked()) return refused;
    account_.last_sync_ms = now_ms();
    account_.activity["last_sync_manual"] = bool_arg(args, "manual").value_or(false);
    persist_locked();
  }
  // The chat.synced event is sent after the lock is released, and the reply then follows from
  // handle.
  output_.event({{"event", "chat.synced"}});
  return Outcome::success({{"started", true}});
}

// ---- storage account ----

std::optional<Outcome> Sim::account_get(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_linked_locked()) return refused;
  // Only the storage path is served; any other path gets a 404 with a not_found body, still as a
  // successful outcome.
  if (text_arg(args, "path").value_or("") != "/v1/me/storage") {
    return Outcome::success({{"status", 404}, {"body", R"({"error":{"code":"not_found"}})"}});
  }
  auto today = [this] {
    // Floors the current time to a day on system_clock, which counts UTC, so the text is the UTC
    // date as YYYY-MM-DD.
    auto days = std::chrono::floor<std::chrono::days>(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms())));
    std::chrono::year_month_day ymd{days};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return std::string(text);
  };
  // Each scenario fixes the status and body: Missing gives 404 with an empty body, Child gives
  // 403, Under gives figures inside the free pool, and OverParent gives figures above it that also
  // reflect the approval state.
  switch (options_.storage) {
    case StorageScenario::Missing: return Outcome::success({{"status", 404}, {"body", ""}});
    case StorageScenario::Child:
      return Outcome::success({{"status", 403}, {"body", R"({"error":{"code":"parent_required"}})"}});
    case StorageScenario::Under: {
      nlohmann::json body = {{"used", 42'700'000'000LL}, {"free_pool", 100'000'000'000LL}, {"over_free_pool", false},
                             {"extra_approved", false},  {"approved_at", nullptr},         {"price_per_gb_eur", 0.1},
                             {"as_of_day", today()}};
      return Outcome::success({{"status", 200}, {"body", body.dump()}});
    }
    case StorageScenario::OverParent: {
      nlohmann::json body = {
          {"used", 123'400'000'000LL},
          {"free_pool", 100'000'000'000LL},
          {"over_free_pool", true},
          {"extra_approved", account_.storage_approved},
          {"approved_at", account_.storage_approved ? nlohmann::json(account_.approved_at) : nlohmann::json(nullptr)},
          {"price_per_gb_eur", 0.1},
          {"as_of_day", today()}};
      return Outcome::success({{"status", 200}, {"body", body.dump()}});
    }
  }
  // Reached only when storage holds a value outside the listed cases.
  return Outcome::failure("unknown storage scenario");
}

std::optional<Outcome> Sim::account_storage_approve(const Args&, const Id& id) {
  {
    std::lock_guard lock(mutex_);
    if (auto refused = require_linked_locked()) return refused;
    // Approval changes anything only in OverParent and only the first time, so approved_at keeps
    // the first stamp.
    if (options_.storage == StorageScenario::OverParent && !account_.storage_approved) {
      account_.storage_approved = true;
      std::time_t t = static_cast<std::time_t>(now_ms() / 1000);
      const std::tm tm = os::utc_time(t);
      char text[32];
      // ISO 8601 UTC time to the second.
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
      account_.approved_at = text;
      persist_locked();
    }
  }
  // The lock is released before this call because account_get takes it again; the reply is the
  // same storage body, now with the approval.
  return account_get({{"path", "/v1/me/storage"}}, id);
}

// ---- what's new ----

std::optional<Outcome> Sim::whatsnew_check(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  const std::string build = text_arg(args, "build").value_or("");
  const bool ready = bool_arg(args, "ready").value_or(false);
  // previous holds the build from before this call, for the Auto comparison; last_build is updated
  // even when no card is shown.
  const std::string previous = account_.last_build;
  if (!build.empty()) account_.last_build = build;
  nlohmann::json none = {{"show", false}, {"items", nlohmann::json::array()}};

  const nlohmann::json* notes = nullptr;
  // The notes are the entry whose version equals build, or the last one if several match; in New,
  // a build without its own entry falls back to the first entry.
  for (const auto& v : release_notes())
    if (v.at("version") == build) notes = &v;
  if (notes == nullptr && options_.whatsnew == WhatsNewScenario::New) notes = &release_notes().front();

  bool shown_before =
      std::find(account_.whatsnew_shown.begin(), account_.whatsnew_shown.end(), build) != account_.whatsnew_shown.end();
  bool due = false;
  switch (options_.whatsnew) {
    case WhatsNewScenario::None: due = false; break;
    case WhatsNewScenario::New: due = !shown_before; break;
    // A fresh install has no earlier build and sees no card.
    case WhatsNewScenario::Auto: due = !previous.empty() && previous != build && !shown_before; break;
  }
  // Even a due card is withheld until ready, while the user has turned the card off, when no notes
  // exist, or when no build is given.
  if (!ready || !account_.whatsnew_enabled || notes == nullptr || build.empty()) due = false;
  if (!due) {
    // Saved even without a card, since last_build may have changed.
    persist_locked();
    return Outcome::success(none);
  }
  // Recording the build makes the card show only once per build.
  account_.whatsnew_shown.push_back(build);
  persist_locked();
  return Outcome::success({{"show", true}, {"items", notes->at("items")}});
}

std::optional<Outcome> Sim::whatsnew_set(const Args& args, const Id&) {
  std::lock_guard lock(mutex_);
  // Without enabled, the current setting is only read back; a non-boolean value fails without any
  // change.
  if (const auto* v = member(args, "enabled")) {
    if (!v->is_boolean()) return Outcome::failure("enabled must be true or false");
    account_.whatsnew_enabled = v->get<bool>();
    persist_locked();
  }
  return Outcome::success({{"enabled", account_.whatsnew_enabled}});
}

std::optional<Outcome> Sim::whatsnew_history(const Args&, const Id&) {
  return Outcome::success({{"versions", release_notes()}});
}

// ---- usage, traces and the shell's own reports: recorded only ----

namespace {
void bump(nlohmann::json& activity, const char* key, std::int64_t by = 1) {
  // A missing key starts from 0.
  activity[key] = activity.value(key, std::int64_t{0}) + by;
}
}  // namespace

std::optional<Outcome> Sim::ux(const Args& args, const Id&) {
  const auto* events = member(args, "events");
  if (events == nullptr || !events->is_array()) return Outcome::failure("events must be a list");
  std::int64_t accepted = 0;
  for (const auto& e : *events)
    if (e.is_object() && e.contains("ev") && e.at("ev").is_string()) ++accepted;
  std::lock_guard lock(mutex_);
  bump(account_.activity, "ux_batches");
  bump(account_.activity, "ux_events", accepted);
  persist_locked();
  return Outcome::success({{"accepted", accepted}});
}

std::optional<Outcome> Sim::trace_mail(const Args& args, const Id&) {
  auto msg = text_arg(args, "msg");
  if (!msg) return Outcome::failure("msg must be a text");
  std::lock_guard lock(mutex_);
  auto& traces = account_.activity["traces"];
  if (!traces.is_array()) traces = nlohmann::json::array();
  nlohmann::json record = {{"msg", *msg}, {"t", now_ms() / 1000}};
  // kv is kept only when it is an object; otherwise the trace is stored without it.
  if (const auto* kv = member(args, "kv"); kv != nullptr && kv->is_object()) record["kv"] = *kv;
  // Keeps the 50 newest traces by dropping the oldest from the front; t is in seconds.
  traces.push_back(std::move(record));
  while (traces.size() > 50) traces.erase(traces.begin());
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::wake(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  bump(account_.activity, "wakes");
  persist_locked();
  return Outcome::success();
}

// Both power_set and sweep only record what they are told, and refuse the request when bool_arg
// gives no value.
std::optional<Outcome> Sim::power_set(const Args& args, const Id&) {
  auto on_battery = bool_arg(args, "on_battery");
  if (!on_battery) return Outcome::failure("on_battery must be true or false");
  std::lock_guard lock(mutex_);
  account_.activity["on_battery"] = *on_battery;
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::sweep(const Args& args, const Id&) {
  auto on_power = bool_arg(args, "on_power");
  if (!on_power) return Outcome::failure("on_power must be true or false");
  std::lock_guard lock(mutex_);
  // Counts each sweep and keeps only the power state of the latest one.
  bump(account_.activity, "sweeps");
  account_.activity["last_sweep_on_power"] = *on_power;
  persist_locked();
  return Outcome::success();
}

}  // namespace quorvan::agent_sim
