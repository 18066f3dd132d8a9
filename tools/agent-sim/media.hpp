#pragma once
// Made-up media for the family account: drawn photos as JPEG, beeps as WAV, and the video clips
// compiled into the program.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::agent_sim {

struct PhotoSpec {
  int width = 160, height = 160;
  std::uint32_t seed = 1;  // picks the colours and shapes
  std::string caption;     // drawn in large digits: "0123456789-:. " only
};

// A JPEG of a gradient with a few shapes and the caption; nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> draw_photo(const PhotoSpec& spec, int quality = 80);

// A mono 16-bit WAV of a few short beeps lasting `seconds`.
std::vector<std::uint8_t> beeps_wav(double seconds, std::uint32_t seed);

// The bytes of a built-in clip (0 or 1); empty when the build had no ffmpeg.
std::span<const std::uint8_t> video_clip(int which);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet, padding optional, no white space; nothing on any other character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace quorvan::agent_sim
