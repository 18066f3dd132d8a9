// The family's gallery: the generated library, thumbnails, and originals written below the
// gallery folder after a paced download with "gallery.progress" events per ticket.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "args.hpp"
#include "files.hpp"
#include "media.hpp"
#include "os/system.hpp"
#include "sim.hpp"

namespace quorvan::agent_sim {
namespace {

// A transfer runs 8 download ticks and then 3 decrypt ticks, each options_.progress_every apart.
// The original is written on the twelfth call of transfer_step.
constexpr int kDownloadSteps = 8;
constexpr int kDecryptSteps = 3;

// Non-string entries in "owners" are skipped, and a missing or non-array value gives an empty
// list, which is passed to the catalogue as it is.
std::vector<std::string> owners_arg(const nlohmann::json& args) {
  std::vector<std::string> owners;
  if (const auto* v = member(args, "owners"); v != nullptr && v->is_array())
    for (const auto& o : *v)
      if (o.is_string()) owners.push_back(o.get<std::string>());
  return owners;
}

// Formats milliseconds since the epoch as a UTC date, "YYYY-MM-DD", or with "HH:MM" added when
// with_time is set.
std::string caption(std::int64_t ms, bool with_time) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  const std::tm tm = os::utc_time(t);
  char text[32];
  std::strftime(text, sizeof text, with_time ? "%Y-%m-%d %H:%M" : "%Y-%m-%d", &tm);
  return text;
}

}  // namespace

std::optional<Outcome> Sim::gallery_sources(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_linked_locked()) return refused;
  auto sources = nlohmann::json::array();
  for (const auto& s : catalogue_.sources()) sources.push_back({{"owner", s.owner}, {"name", s.name}});
  // waitingForKeys stays true until the steady clock reaches keys_shared_at_.
  const bool waiting = std::chrono::steady_clock::now() < keys_shared_at_;
  return Outcome::success({{"sources", std::move(sources)}, {"waitingForKeys", waiting}});
}

std::optional<Outcome> Sim::gallery_months(const Args& args, const Id&) {
  {
    std::lock_guard lock(mutex_);
    if (auto refused = require_linked_locked()) return refused;
  }
  // The lock guards only the link check; the catalogue is read after it is released.
  return Outcome::success({{"months", catalogue_.months(owners_arg(args))}});
}

std::optional<Outcome> Sim::gallery_items(const Args& args, const Id&) {
  {
    std::lock_guard lock(mutex_);
    if (auto refused = require_linked_locked()) return refused;
  }
  auto year = int_arg(args, "year", 1970, 9999);
  auto month = int_arg(args, "month", 1, 12);
  if (!year || !month) return Outcome::failure("year and month must be a year and a month from 1 to 12");
  // The limit is read in the range 1 to 100,000 and defaults to 2000.
  auto limit = int_arg(args, "limit", 1, 100'000).value_or(2000);
  return Outcome::success({{"items", catalogue_.items(owners_arg(args), static_cast<int>(*year),
                                                      static_cast<int>(*month), static_cast<std::size_t>(limit))}});
}

std::optional<Outcome> Sim::gallery_thumb(const Args& args, const Id&) {
  {
    std::lock_guard lock(mutex_);
    if (auto refused = require_linked_locked()) return refused;
  }
  const auto* entry = catalogue_.find(text_arg(args, "owner").value_or(""), text_arg(args, "fileId").value_or(""));
  if (entry == nullptr) return Outcome::failure("This item is not in the library.");
  if (!entry->has_thumb) return Outcome::failure("This item has no thumbnail.");
  // Each call draws the thumbnail afresh from the entry's seed: 256×256 at quality 75, with the
  // date as caption.
  auto jpeg = draw_photo({256, 256, entry->seed, caption(entry->taken_ms, false)}, 75);
  if (!jpeg) return Outcome::failure("The thumbnail could not be made.");
  return Outcome::success({{"jpeg", base64_encode(*jpeg)}});
}

std::optional<Outcome> Sim::gallery_refresh(const Args&, const Id&) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_linked_locked()) return refused;
  // The call answers at once; "gallery.indexed" follows 300 ms later unless the simulation has
  // finished.
  scheduler_.after(std::chrono::milliseconds(300), [this] {
    std::lock_guard inner(mutex_);
    if (!finished_) output_.event({{"event", "gallery.indexed"}});
  });
  return Outcome::success();
}

std::optional<Outcome> Sim::gallery_open(const Args& args, const Id& id) {
  return start_transfer(args, id, std::nullopt);
}

std::optional<Outcome> Sim::gallery_save(const Args& args, const Id& id) {
  auto dir = text_arg(args, "dir").value_or("");
  std::error_code ec;
  if (dir.empty() || !std::filesystem::path(dir).is_absolute() || !std::filesystem::is_directory(dir, ec)) {
    return Outcome::failure("The folder does not exist: " + dir);
  }
  return start_transfer(args, id, std::filesystem::path(dir));
}

std::optional<std::filesystem::path> Sim::original_path(const GalleryEntry& entry) const {
  // Without a data folder there is no path, and callers report that as a failure.
  if (!root_) return std::nullopt;
  // Owner and file id come from the catalogue, never from the request, so they are plain names.
  return *root_ / "gallery" / entry.owner / (entry.file_id + (entry.video ? ".webm" : ".jpg"));
}

std::optional<Outcome> Sim::start_transfer(const Args& args, const Id& id,
                                           std::optional<std::filesystem::path> save_dir) {
  std::lock_guard lock(mutex_);
  if (auto refused = require_linked_locked()) return refused;
  const auto* entry = catalogue_.find(text_arg(args, "owner").value_or(""), text_arg(args, "fileId").value_or(""));
  if (entry == nullptr) return Outcome::failure("This item is not in the library.");
  if (!entry->has_original) return Outcome::failure("The original is not in the cloud yet.");
  auto path = original_path(*entry);
  if (!path) return Outcome::failure("There is no data folder on this computer.");
  std::error_code ec;
  // Opening returns at once when the original is already on disk. Saving always goes through the
  // paced transfer.
  if (!save_dir && std::filesystem::exists(*path, ec)) return Outcome::success({{"path", path->string()}});

  std::string ticket = text_arg(args, "ticket").value_or("");
  // A request without a ticket gets its own key ("#1", "#2", ...), and transfer_step sends no
  // progress events for it.
  std::string key = ticket.empty() ? "#" + std::to_string(next_transfer_++) : ticket;
  // A newer request with the same ticket replaces the older one: its pending step is cancelled and
  // its caller is answered with a failure.
  if (auto old = transfers_.find(key); old != transfers_.end()) {
    scheduler_.cancel(old->second.job);
    output_.reply(old->second.id, Outcome::failure("replaced by a newer request with the same ticket"));
    transfers_.erase(old);
  }
  Transfer& t = transfers_[key];
  t.id = id;
  t.ticket = ticket;
  t.entry = entry;
  t.save_dir = std::move(save_dir);
  // Returning nullopt sends no reply now; transfer_step later replies under t.id.
  t.job = scheduler_.after(options_.progress_every, [this, key] { transfer_step(key); });
  return std::nullopt;
}

void Sim::transfer_step(std::string key) {
  std::lock_guard lock(mutex_);
  auto it = transfers_.find(key);
  if (finished_ || it == transfers_.end()) return;
  Transfer& t = it->second;
  const auto total = t.entry->original_bytes;
  // Downloading maps tick k of 8 to 0 to 80 overall, and decrypting maps k of 3 to 80 to 100. For
  // example, step 9 is decrypt k=2, giving stepPercent 66 and overall 80+40/3=93.
  if (t.step < kDownloadSteps + kDecryptSteps) {
    const bool downloading = t.step < kDownloadSteps;
    const int k = downloading ? t.step + 1 : t.step - kDownloadSteps + 1;
    const int of = downloading ? kDownloadSteps : kDecryptSteps;
    const int step_percent = k * 100 / of;
    // With a total of 1,000,000 bytes, download tick k=4 reports 500,000 bytes done and 40
    // overall.
    const int overall = downloading ? k * 80 / of : 80 + k * 20 / of;
    if (!t.ticket.empty()) {
      output_.event({{"event", "gallery.progress"},
                     {"ticket", t.ticket},
                     {"step", downloading ? "downloading" : "decrypting"},
                     {"stepPercent", step_percent},
                     {"overallPercent", overall},
                     {"bytesDone", total * static_cast<std::uint64_t>(k) / static_cast<std::uint64_t>(of)},
                     {"bytesTotal", total}});
    }
    ++t.step;
    t.job = scheduler_.after(options_.progress_every, [this, key] { transfer_step(key); });
    return;
  }
  // After the eleventh tick the original is written, or found on disk, and copied out when saving.
  std::filesystem::path path;
  Outcome outcome = write_original_locked(*t.entry, path);
  if (outcome.ok && t.save_dir) {
    auto target = free_name(*t.save_dir, t.entry->name.empty() ? t.entry->file_id : t.entry->name);
    // A photo keeps the stem of the phone's name but gets ".jpg".
    if (!t.entry->video && target.extension() != ".jpg" && target.extension() != ".JPG") {
      // The generated original is a JPEG whatever the phone's file was called.
      target = free_name(*t.save_dir, target.stem().string() + ".jpg");
    }
    std::error_code ec;
    std::filesystem::copy_file(path, target, std::filesystem::copy_options::none, ec);
    outcome = ec ? Outcome::failure("cannot save to " + t.save_dir->string() + ": " + ec.message())
                 : Outcome::success({{"path", target.string()}});
  }
  // The caller gets the reply, then the transfer is forgotten; `t` is not touched after erase.
  output_.reply(t.id, std::move(outcome));
  transfers_.erase(it);
}

Outcome Sim::write_original_locked(const GalleryEntry& entry, std::filesystem::path& path) {
  auto where = original_path(entry);
  if (!where) return Outcome::failure("There is no data folder on this computer.");
  path = *where;
  std::error_code ec;
  // An original already on disk is reused as it is.
  if (std::filesystem::exists(path, ec)) return Outcome::success({{"path", path.string()}});
  std::vector<std::uint8_t> bytes;
  if (entry.video) {
    auto clip = video_clip(entry.clip);
    if (clip.empty()) return Outcome::failure("This video is not available on this computer.");
    bytes.assign(clip.begin(), clip.end());
  } else {
    auto jpeg = draw_photo({1280, 960, entry.seed, caption(entry.taken_ms, true)}, 85);
    if (!jpeg) return Outcome::failure("The original could not be decrypted.");
    bytes = std::move(*jpeg);
  }
  if (auto error = write_file_atomic(path, bytes)) return Outcome::failure(*error);
  return Outcome::success({{"path", path.string()}});
}

std::optional<Outcome> Sim::gallery_cancel(const Args& args, const Id&) {
  auto ticket = text_arg(args, "ticket");
  if (!ticket) return Outcome::failure("ticket must be a text");
  std::lock_guard lock(mutex_);
  auto it = transfers_.find(*ticket);
  // An unknown or empty ticket is still a success, reported as cancelled false.
  if (it == transfers_.end() || ticket->empty()) return Outcome::success({{"cancelled", false}});
  scheduler_.cancel(it->second.job);
  // The request being cancelled is answered with a "cancelled" failure, and this call reports
  // true.
  output_.reply(it->second.id, Outcome::failure("cancelled"));
  transfers_.erase(it);
  return Outcome::success({{"cancelled", true}});
}

}  // namespace quorvan::agent_sim
