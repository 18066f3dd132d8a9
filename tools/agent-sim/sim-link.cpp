// The link flow: a code shown as "qr" events until the phone scans it, then a number that the
// user compares and confirms or declines.
#include "args.hpp"
#include "sim.hpp"

namespace quorvan::agent_sim {

// Returns no outcome, so handle sends nothing now: each queued id gets its reply later, either
// from phone_scanned with the number or from reset_link_locked with a failure.
std::optional<Outcome> Sim::link_begin(const Args& args, const Id& id) {
  std::lock_guard lock(mutex_);
  if (account_.linked) return Outcome::failure("This computer is already linked.");
  // A shown number means a scan already happened; clearing it and bumping the generation starts
  // this click from a fresh code.
  if (!link_.number.empty()) reset_link_locked("A new code replaced this one.");
  link_.waiting.push_back(id);
  if (link_.active) return std::nullopt;  // every click waits for the same scan
  link_.active = true;
  // Every timer captures the generation it was made under, so bumping it here silences callbacks
  // left over from an earlier flow.
  ++link_.generation;
  link_.device = text_arg(args, "name").value_or("This computer");
  link_.chat = bool_arg(args, "chat").value_or(false);
  emit_qr_locked();
  schedule_qr_locked();
  auto generation = link_.generation;
  scheduler_.after(options_.scan_after, [this, generation] {
    std::lock_guard inner(mutex_);
    // Skips the scan once finish has run, once a reset or a new flow has changed the generation,
    // or once the scan has already happened.
    if (finished_ || generation != link_.generation || !link_.active) return;
    phone_scanned();
  });
  return std::nullopt;
}

void Sim::emit_qr_locked() {
  static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // The bounds 0 and 31 match the 32 letters of alphabet, whose array also holds the closing NUL;
  // 20 picks give a new code at each emission.
  std::uniform_int_distribution<int> pick(0, 31);
  std::string code;
  for (int i = 0; i < 20; ++i) code.push_back(alphabet[pick(random_)]);
  output_.event({{"event", "qr"}, {"text", "quorvan://link?v=1&code=" + code}});
}

void Sim::schedule_qr_locked() {
  auto generation = link_.generation;
  // Each firing emits one code and books the next, so the chain runs every qr_every until
  // phone_scanned or a reset stops it through the check below.
  scheduler_.after(options_.qr_every, [this, generation] {
    std::lock_guard lock(mutex_);
    if (finished_ || generation != link_.generation || !link_.active) return;
    emit_qr_locked();
    schedule_qr_locked();
  });
}

// Runs with `mutex_` held: the phone has scanned the code; every waiting link.begin gets the number.
void Sim::phone_scanned() {
  link_.active = false;
  // Two groups of three digits joined by a space, such as "407 912".
  link_.number = random_digits(3) + " " + random_digits(3);
  for (const auto& waiting : link_.waiting) output_.reply(waiting, Outcome::success({{"number", link_.number}}));
  link_.waiting.clear();
}

// The caller holds mutex_; the generation bump makes pending qr and scan callbacks return early.
void Sim::reset_link_locked(const std::string& failure) {
  ++link_.generation;
  for (const auto& waiting : link_.waiting) output_.reply(waiting, Outcome::failure(failure));
  link_.waiting.clear();
  link_.active = false;
  link_.number.clear();
}

std::optional<Outcome> Sim::link_confirm(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  if (link_.number.empty()) return Outcome::failure("There is no number to confirm. Show the code first.");
  account_.linked = true;
  account_.device = link_.device;
  account_.scopes =
      link_.chat ? std::vector<std::string>{"sync", "gallery", "chat"} : std::vector<std::string>{"sync", "gallery"};
  // Only requests still waiting would get this text; clearing the number makes a second confirm
  // fail.
  reset_link_locked("This computer is already linked.");
  keys_shared_at_ = std::chrono::steady_clock::now() + options_.keys_after;
  persist_locked();
  return Outcome::success();
}

std::optional<Outcome> Sim::link_decline(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  reset_link_locked("The link was cancelled.");
  return Outcome::success();
}

}  // namespace quorvan::agent_sim
