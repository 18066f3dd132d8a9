#pragma once
// The family's cloud library: a fixed, generated set of photos and videos over several years,
// from three owners, or a large one (see scale.hpp).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvan::agent_sim {

struct GalleryEntry {
  std::string owner, file_id, name;
  bool video = false;
  double duration = 0;  // seconds, videos
  int clip = 0;         // which built-in clip a video plays
  bool has_thumb = true, has_original = true;
  std::uint64_t original_bytes = 0;  // the size in the cloud
  std::int64_t taken_ms = 0;
  int year = 0, month = 0;
  std::uint32_t seed = 0;
};

struct GallerySourceInfo {
  std::string owner, name;
};

class GalleryCatalogue {
 public:
  // `generated` 0: the small built-in library; else a large library of that many items.
  explicit GalleryCatalogue(std::size_t generated = 0);

  const std::vector<GallerySourceInfo>& sources() const { return sources_; }
  // Newest first; `owners` empty means everyone.
  nlohmann::json months(const std::vector<std::string>& owners) const;
  nlohmann::json items(const std::vector<std::string>& owners, int year, int month, std::size_t limit) const;
  const GalleryEntry* find(const std::string& owner, const std::string& file_id) const;

  static nlohmann::json record(const GalleryEntry& entry);

 private:
  static bool selected(const std::vector<std::string>& owners, const std::string& owner);
  std::vector<GallerySourceInfo> sources_;
  void index();
  std::vector<GalleryEntry> entries_;  // newest first
  // Lookups that stay quick with tens of thousands of entries.
  std::map<int, std::vector<std::size_t>, std::greater<>> by_month_;  // month id -> entries, newest first
  std::unordered_map<std::string, std::size_t> by_key_;               // owner "/" file id -> entry
};

}  // namespace quorvan::agent_sim
