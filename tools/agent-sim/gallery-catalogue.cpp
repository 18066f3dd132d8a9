/*
 * Builds an in-memory photo and video catalogue once, either from a large generator or from a
 * fixed plan of 77 items computed from a running counter, then indexes it by month and by
 * owner/file id. months, items and find answer queries from those indexes, and record turns one
 * entry into the JSON object sent out. Nothing here changes the entries after construction, so
 * pointers returned by find stay valid as long as the catalogue.
 */
#include "gallery-catalogue.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "scale.hpp"

namespace quorvan::agent_sim {
namespace {

// Midnight UTC of the date in milliseconds since 1970, plus the hour and minute; e.g. 1970-01-02
// 09:13 gives 86,400,000 + 553 × 60,000 = 119,580,000.
std::int64_t epoch_ms(int year, int month, int day, int hour, int minute) {
  using namespace std::chrono;
  auto date = sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                       std::chrono::day{static_cast<unsigned>(day)}};
  return duration_cast<milliseconds>(date.time_since_epoch()).count() + (hour * 60LL + minute) * 60'000;
}

}  // namespace

GalleryCatalogue::GalleryCatalogue(std::size_t generated) {
  if (generated > 0) {
    sources_ = {{"mine", "Elena"}, {"radu", "Radu"}, {"ioana", "Ioana"}, {"matei", "Matei"}};
    // The large library is indexed as it comes; only the built-in one is sorted below.
    entries_ = large_library(generated);
    index();
    return;
  }
  sources_ = {{"mine", "Elena"}, {"radu", "Radu"}, {"ioana", "Ioana"}};
  // (year, month, count): a few busy months and some quiet ones, across three years.
  const int plan[][3] = {{2026, 11, 9}, {2026, 8, 14}, {2026, 7, 6},  {2026, 3, 4},  {2025, 12, 11}, {2025, 9, 3},
                         {2025, 6, 8},  {2025, 2, 2},  {2024, 12, 7}, {2024, 7, 10}, {2024, 4, 3}};
  const char* owners[] = {"mine", "mine", "radu", "ioana", "mine", "radu"};
  std::uint32_t n = 0;
  for (const auto& p : plan) {
    for (int i = 0; i < p[2]; ++i) {
      ++n;
      GalleryEntry e;
      // Everything derives from n alone, so the library is the same on every run. For n = 1, i =
      // 0: owner index (7 + 0) % 6 = 1, "mine"; id f1001; day 1 + 37 % 27 = 11; time 09:13.
      e.owner = owners[(n * 7 + static_cast<std::uint32_t>(i)) % 6];
      e.file_id = "f" + std::to_string(1000 + n);
      e.seed = n;
      e.year = p[0];
      e.month = p[1];
      // Days run from 1 to 27, which is valid in every month.
      int day = 1 + static_cast<int>((n * 37) % 27);
      e.taken_ms = epoch_ms(p[0], p[1], day, 8 + static_cast<int>(n % 12), static_cast<int>((n * 13) % 60));
      // Every seventh item from n = 3 on is a video; n = 3 plays clip 1 for 3 seconds as
      // VID_4003.webm.
      e.video = n % 7 == 3;
      if (e.video) {
        e.clip = static_cast<int>(n % 2);
        e.duration = e.clip == 0 ? 4.0 : 3.0;
        e.name = "VID_" + std::to_string(4000 + n) + ".webm";
        e.original_bytes = 3'000'000 + (n * 7919) % 9'000'000;
      } else {
        // iPhone edits share the name FullSizeRender; the viewer hides such names.
        e.name = n % 9 == 5 ? "FullSizeRender.jpg" : "IMG_" + std::to_string(2000 + n) + ".JPG";
        e.original_bytes = 1'800'000 + (n * 104729) % 4'000'000;
      }
      // For n = 8, 25, 42, 59 and 76 this overrides the size computed just above.
      if (n % 17 == 8) e.original_bytes = 80ull * 1024 * 1024;  // a panorama too big to fetch ahead
      if (n % 13 == 6) e.has_original = false;                  // still only on the phone
      if (n % 29 == 11) e.has_thumb = false;
      entries_.push_back(std::move(e));
    }
  }
  // Stable, so items with equal times keep their plan order.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const GalleryEntry& a, const GalleryEntry& b) { return a.taken_ms > b.taken_ms; });
  index();
}

void GalleryCatalogue::index() {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    // The month id is year × 100 + month, e.g. 202611, so the descending map lists the newest
    // month first, and each month keeps the order of entries_.
    by_month_[e.year * 100 + e.month].push_back(i);
    // If a key repeats, emplace keeps the first index.
    by_key_.emplace(e.owner + "/" + e.file_id, i);
  }
}

bool GalleryCatalogue::selected(const std::vector<std::string>& owners, const std::string& owner) {
  // An empty filter selects every owner.
  return owners.empty() || std::find(owners.begin(), owners.end(), owner) != owners.end();
}

nlohmann::json GalleryCatalogue::months(const std::vector<std::string>& owners) const {
  auto out = nlohmann::json::array();
  for (const auto& [id, members] : by_month_) {
    std::size_t count = 0;
    for (auto i : members)
      if (selected(owners, entries_[i].owner)) ++count;
    // Months with no item from the selected owners are left out.
    if (count > 0) out.push_back({{"year", id / 100}, {"month", id % 100}, {"count", count}});
  }
  return out;
}

nlohmann::json GalleryCatalogue::items(const std::vector<std::string>& owners, int year, int month,
                                       std::size_t limit) const {
  auto out = nlohmann::json::array();
  auto it = by_month_.find(year * 100 + month);
  if (it == by_month_.end()) return out;
  for (auto i : it->second) {
    // A limit of 0 gives an empty array; items past the limit are not examined.
    if (out.size() >= limit) break;
    if (selected(owners, entries_[i].owner)) out.push_back(record(entries_[i]));
  }
  return out;
}

const GalleryEntry* GalleryCatalogue::find(const std::string& owner, const std::string& file_id) const {
  auto it = by_key_.find(owner + "/" + file_id);
  return it == by_key_.end() ? nullptr : &entries_[it->second];
}

nlohmann::json GalleryCatalogue::record(const GalleryEntry& e) {
  nlohmann::json j = {{"owner", e.owner},
                      {"fileId", e.file_id},
                      {"name", e.name},
                      {"kind", e.video ? "video" : "photo"},
                      {"hasThumb", e.has_thumb},
                      {"hasOriginal", e.has_original},
                      {"originalBytes", e.original_bytes},
                      {"takenMs", e.taken_ms},
                      {"year", e.year},
                      {"month", e.month}};
  // Only videos carry a duration; seed and clip stay internal.
  if (e.video) j["duration"] = e.duration;
  return j;
}

}  // namespace quorvan::agent_sim
