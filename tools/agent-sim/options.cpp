/*
 * Turns environment switches into an Options value through a lookup function, so the source of the
 * values can be swapped. Reader wraps that lookup: an unset or empty switch leaves its field at
 * the default, and a value that does not parse adds an "ignoring NAME=value" line to the caller's
 * warnings and also keeps the default. read_options reads each switch in turn and then adjusts a
 * few values; help_text documents them and appends the scale and stress help.
 */
#include "options.hpp"

#include "stress.hpp"

#include <charconv>
#include <string_view>

namespace quorvan::agent_sim {
namespace {

// Only a whole run of decimal digits passes: "", "+5", " 5", "5 ", "-1" and values above 2^64 − 1
// all give nothing.
std::optional<std::uint64_t> read_count(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

class Reader {
 public:
  Reader(EnvLookup env, std::vector<std::string>& warnings) : env_(env), warnings_(warnings) {}

  // The switch's text when it is set and not empty.
  std::optional<std::string_view> text(const char* name) const {
    const char* value = env_(name);
    // An empty value counts as unset, so NAME= with nothing after it keeps the default.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string_view(value);
  }

  // On a bad value, `out` keeps whatever it held.
  void count(const char* name, std::optional<std::uint64_t>& out) const {
    if (auto t = text(name)) {
      if (auto v = read_count(*t)) out = *v;
      else warn(name, *t);
    }
  }

  // For fields without an optional, the default stays unless the text parses.
  void count(const char* name, std::uint64_t& out) const {
    std::optional<std::uint64_t> v;
    count(name, v);
    if (v) out = *v;
  }

  void millis(const char* name, std::chrono::milliseconds& out) const {
    std::optional<std::uint64_t> v;
    count(name, v);
    if (v) {
      // More than a day (86,400,000 ms) is rejected with a warning and the default kept; the text
      // is looked up again only to quote it.
      if (*v > 24ULL * 3600 * 1000) warn(name, *text(name));
      else out = std::chrono::milliseconds(*v);
    }
  }

  void flag(const char* name, std::optional<bool>& out) const {
    if (auto t = text(name)) {
      // Matching is exact and case-sensitive, so "TRUE" or "on" produce a warning.
      if (*t == "1" || *t == "true" || *t == "yes") out = true;
      else if (*t == "0" || *t == "false" || *t == "no") out = false;
      else warn(name, *t);
    }
  }

  void warn(const char* name, std::string_view value) const {
    warnings_.push_back(std::string("ignoring ") + name + "=" + std::string(value));
  }

 private:
  EnvLookup env_;
  std::vector<std::string>& warnings_;
};

}  // namespace

Options read_options(EnvLookup env, std::vector<std::string>& warnings) {
  Options o;
  Reader r(env, warnings);
  // An unset switch means false.
  std::optional<bool> fresh;
  r.flag("QUORVAN_SIM_FRESH", fresh);
  o.fresh = fresh.value_or(false);
  o.scale = read_scale_switches(env, warnings);
  // o.linked stays empty when the switch is unset.
  r.flag("QUORVAN_SIM_LINKED", o.linked);
  if (auto t = r.text("QUORVAN_SIM_STORAGE")) {
    if (*t == "under") o.storage = StorageScenario::Under;
    else if (*t == "over") o.storage = StorageScenario::OverParent;
    else if (*t == "child") o.storage = StorageScenario::Child;
    else if (*t == "404") o.storage = StorageScenario::Missing;
    else r.warn("QUORVAN_SIM_STORAGE", *t);
  }
  if (auto t = r.text("QUORVAN_SIM_WHATSNEW")) {
    if (*t == "auto") o.whatsnew = WhatsNewScenario::Auto;
    else if (*t == "new") o.whatsnew = WhatsNewScenario::New;
    else if (*t == "none") o.whatsnew = WhatsNewScenario::None;
    else r.warn("QUORVAN_SIM_WHATSNEW", *t);
  }
  r.millis("QUORVAN_SIM_DELAY_MS", o.reply_delay);
  r.count("QUORVAN_SIM_REORDER", o.reorder);
  // For example, 1 becomes 2, while 0 stays as read.
  if (o.reorder == 1) o.reorder = 2;  // holding one reply reorders nothing
  r.count("QUORVAN_SIM_CRASH_AFTER", o.crash_after);
  if (auto t = r.text("QUORVAN_SIM_EXIT_AT_START")) {
    auto v = read_count(*t);
    // Only 0 to 255 are accepted, the range of a process exit code.
    if (v && *v <= 255) o.exit_at_start = static_cast<int>(*v);
    else r.warn("QUORVAN_SIM_EXIT_AT_START", *t);
  }
  // 0 is a meaningful value here: serve writes the bad line at start when it reads 0.
  r.count("QUORVAN_SIM_BAD_UTF8_AFTER", o.bad_utf8_after);
  r.count("QUORVAN_SIM_UNTERMINATED_AFTER", o.unterminated_after);
  r.count("QUORVAN_SIM_STALL_AFTER", o.stall_after);
  // The path is kept as given; Recorder opens it when serving starts.
  if (auto t = r.text("QUORVAN_SIM_RECORD")) o.record_path = std::string(*t);
  std::optional<bool> flood;
  r.flag("QUORVAN_SIM_FLOOD", flood);
  o.flood = flood.value_or(false);
  r.millis("QUORVAN_SIM_QR_MS", o.qr_every);
  // A zero QR period becomes 1 ms, so this period is never zero; the intervals read after it keep
  // 0 when 0 is given.
  if (o.qr_every.count() == 0) o.qr_every = std::chrono::milliseconds(1);
  r.millis("QUORVAN_SIM_SCAN_MS", o.scan_after);
  r.millis("QUORVAN_SIM_CHAT_MS", o.chat_every);
  r.millis("QUORVAN_SIM_PROGRESS_MS", o.progress_every);
  r.millis("QUORVAN_SIM_KEYS_MS", o.keys_after);
  return o;
}

std::string help_text() {
  // The scale and stress sections are appended after this raw text.
  return R"(quorvan-agent: a stand-in for the Quorvan agent program, for tests and demonstrations.
It keeps a small made-up family account; it talks to no cloud service.

Usage:
  quorvan-agent serve    speak the agent protocol: JSON request lines on standard input,
                         replies and events as JSON lines on standard output; ends on the
                         line {"cmd":"shell.quit"} or at the end of its input
  quorvan-agent --help   show this text

Commands answered:
  status signoff sync ux trace.mail wake power.set sweep
  link.begin link.confirm link.decline
  pair.add pair.pause pair.resume pair.remove pair.mode pair.move.preview pair.move.apply
  gallery.sources gallery.months gallery.items gallery.thumb gallery.refresh
  gallery.open gallery.save gallery.cancel
  chat.info chat.conversations chat.messages chat.markRead chat.send chat.sendFile
  chat.sendVoice chat.react chat.openAttachment chat.saveAttachment chat.search
  account.get account.storage_approve whatsnew.check whatsnew.set whatsnew.history
Events written: qr, chat.new, chat.synced, chat.error, gallery.indexed, gallery.progress.

Move never deletes anything: pair.move.preview and pair.move.apply count the files and bytes
of the real folder on disk and only report what a real agent would send to the Recycle Bin.

Files: the data root is $XDG_DATA_HOME/Quorvan (when set, valid UTF-8 and not empty), else
$HOME/.local/share/Quorvan. The account lives in <root>/agent-sim/account.json; gallery
originals are written below <root>/gallery, chat attachments below <root>/chat-media.

Environment switches:
  QUORVAN_SIM_FRESH=1              start from a fresh account (the stored one is replaced)
  QUORVAN_SIM_LINKED=0|1           start unlinked or linked, whatever the account says
  QUORVAN_SIM_STORAGE=under|over|child|404
                                   storage account: under the free pool (default), over it as a
                                   parent, a child's account (403), the endpoint missing (404)
  QUORVAN_SIM_WHATSNEW=auto|new|none
                                   release notes: once after a version change (default), once for
                                   every build not yet shown, never
  QUORVAN_SIM_DELAY_MS=N           write every reply N ms late
  QUORVAN_SIM_REORDER=N            hold replies in groups of N and write the latest first
                                   (a group not full after 300 ms is written as it is)
  QUORVAN_SIM_CRASH_AFTER=N        abort when request N+1 arrives
  QUORVAN_SIM_EXIT_AT_START=CODE   exit at once with CODE
  QUORVAN_SIM_BAD_UTF8_AFTER=N     write one line that is not valid UTF-8 after reply N (0: at start)
  QUORVAN_SIM_UNTERMINATED_AFTER=N write reply N without its line end, then exit (code 0)
  QUORVAN_SIM_STALL_AFTER=N        answer nothing after request N (still ends on quit or EOF)
  QUORVAN_SIM_RECORD=PATH          append every line received to PATH, exactly as received
  QUORVAN_SIM_FLOOD=1              answer "sim.flood" {rate, count}: write `count` events
                                   {"event":"sim.flood","n":i,"t":<ms since 1970>} at `rate` a
                                   second (0: as fast as the output takes them)
  QUORVAN_SIM_QR_MS=N              a new "qr" event every N ms while linking (default 4000)
  QUORVAN_SIM_SCAN_MS=N            the phone scans the code N ms after link.begin (default 6000)
  QUORVAN_SIM_CHAT_MS=N            a "chat.new" message every N ms while linked (default 45000,
                                   0: never)
  QUORVAN_SIM_PROGRESS_MS=N        time between "gallery.progress" steps (default 150)
  QUORVAN_SIM_KEYS_MS=N            the gallery waits N ms for the phone's keys after linking and
                                   after a start while linked (default 0)
)" + scale_help_text() +
         stress_help_text();
}

}  // namespace quorvan::agent_sim
