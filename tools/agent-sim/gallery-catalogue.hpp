#pragma once
// The family's cloud library: a fixed, generated set of photos and videos over several years,
// from three owners.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvan::agent_sim {

struct GalleryEntry {
  std::string owner, file_id, name;
  bool video = false;
  double duration = 0;       // seconds, videos
  int clip = 0;              // which built-in clip a video plays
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
  GalleryCatalogue();

  const std::vector<GallerySourceInfo>& sources() const { return sources_; }
  // Newest first; `owners` empty means everyone.
  nlohmann::json months(const std::vector<std::string>& owners) const;
  nlohmann::json items(const std::vector<std::string>& owners, int year, int month, std::size_t limit) const;
  const GalleryEntry* find(const std::string& owner, const std::string& file_id) const;

  static nlohmann::json record(const GalleryEntry& entry);

 private:
  static bool selected(const std::vector<std::string>& owners, const std::string& owner);
  std::vector<GallerySourceInfo> sources_;
  std::vector<GalleryEntry> entries_;  // newest first
};

}  // namespace quorvan::agent_sim
