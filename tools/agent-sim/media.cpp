/*
 * Produces synthetic media bytes: draw_photo paints a seeded gradient, sun, hills and caption into
 * an RGB buffer and passes it to libjpeg through encode_jpeg; beeps_wav writes a WAV header and
 * seeded tones byte by byte; the base64 pair converts byte spans to and from text. Both generators
 * draw from next_random, so the same seed gives the same bytes. video_clip only chooses between
 * the two extern clip spans.
 */
#include "media.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include <jpeglib.h>

namespace quorvan::agent_sim {

extern const std::span<const std::uint8_t> clip_a;
extern const std::span<const std::uint8_t> clip_b;

// Any value other than 0 selects clip_b.
std::span<const std::uint8_t> video_clip(int which) { return which == 0 ? clip_a : clip_b; }

namespace {

// 5x7 glyphs, one row per byte, bit 4 the leftmost column.
const std::array<std::uint8_t, 7>* glyph(char c) {
  static const std::array<std::array<std::uint8_t, 7>, 14> font = {{
      {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
      {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
      {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
      {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
      {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
      {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
      {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
      {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
      {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
      {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
      {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // -
      {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
  }};
  // Characters outside these fourteen give nullptr, and the caption loop skips them without moving
  // the pen.
  if (c >= '0' && c <= '9') return &font[static_cast<std::size_t>(c - '0')];
  if (c == '-') return &font[10];
  if (c == ':') return &font[11];
  if (c == '.') return &font[12];
  if (c == ' ') return &font[13];
  return nullptr;
}

// One shift-and-xor step; a zero state stays zero, and a nonzero state stays nonzero.
std::uint32_t next_random(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

struct Rgb {
  std::uint8_t r, g, b;
};

// Picks one of six 60-degree hue sectors, with c as the full channel and f as the ramped one; each
// channel is then scaled to 0–255 and raised by 30, so none falls below 30. For example, hue(0,
// 0.75) gives x = 0 and f = 0, so the result is (221, 30, 30).
Rgb hue(std::uint32_t h, double light) {
  double x = (h % 360) / 60.0;
  double c = light;
  double f = c * (1 - std::fabs(std::fmod(x, 2) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(x)) {
    case 0:
      r = c;
      g = f;
      break;
    case 1:
      r = f;
      g = c;
      break;
    case 2:
      g = c;
      b = f;
      break;
    case 3:
      g = f;
      b = c;
      break;
    case 4:
      r = f;
      b = c;
      break;
    default:
      r = c;
      b = f;
      break;
  }
  auto to8 = [](double v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0 + 30.0, 0.0, 255.0)); };
  return {to8(r), to8(g), to8(b)};
}

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Only plain C objects live in this function's frame, so leaving it by longjmp is sound.
bool encode_jpeg(const std::uint8_t* rgb, int width, int height, int quality, unsigned char** out,
                 unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.base);
  // libjpeg requires error_exit never to return, so it jumps back to the setjmp below; the cast
  // holds because base is the first member of JpegError.
  error.base.error_exit = [](j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); };
  // Silences libjpeg's messages.
  error.base.output_message = [](j_common_ptr) {};
  // Reached a second time only after a libjpeg error; the compressor is destroyed and failure
  // reported.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // libjpeg allocates the output buffer into *out and grows it as needed; draw_photo frees it with
  // free whether or not encoding succeeded.
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Rows are fed one at a time from the packed buffer, width × 3 bytes apart.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(info.next_scanline) * static_cast<std::size_t>(width) * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> draw_photo(const PhotoSpec& spec, int quality) {
  // Sizes are clamped to 8–8192 pixels, so 0 × 0 becomes 8 × 8.
  const int w = std::clamp(spec.width, 8, 8192);
  const int h = std::clamp(spec.height, 8, 8192);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  std::uint32_t state = spec.seed * 2654435761u + 1;
  // The second hue lies 60 to 239 degrees from the first, so the gradient always joins two
  // different hues.
  const std::uint32_t h1 = next_random(state) % 360, h2 = (h1 + 60 + next_random(state) % 180) % 360;
  const Rgb top = hue(h1, 0.75), bottom = hue(h2, 0.45);
  auto put = [&](int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    auto* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  };
  for (int y = 0; y < h; ++y) {
    // t runs from 0 on the top row to just under 1 on the bottom row.
    double t = static_cast<double>(y) / h;
    Rgb c{static_cast<std::uint8_t>(top.r + (bottom.r - top.r) * t),
          static_cast<std::uint8_t>(top.g + (bottom.g - top.g) * t),
          static_cast<std::uint8_t>(top.b + (bottom.b - top.b) * t)};
    for (int x = 0; x < w; ++x) put(x, y, c);
  }
  // A sun and some hills, placed by the seed.
  const int sun_x = static_cast<int>(next_random(state) % static_cast<std::uint32_t>(w));
  const int sun_y = h / 5 + static_cast<int>(next_random(state) % static_cast<std::uint32_t>(h / 4 + 1));
  // For a 160 × 160 photo the radius is 17 and the centre row falls between 32 and 72.
  const int sun_r = std::max(3, std::min(w, h) / 9);
  const Rgb sun = hue(next_random(state) % 60 + 30, 0.95);
  for (int y = sun_y - sun_r; y <= sun_y + sun_r; ++y)
    for (int x = sun_x - sun_r; x <= sun_x + sun_r; ++x)
      if ((x - sun_x) * (x - sun_x) + (y - sun_y) * (y - sun_y) <= sun_r * sun_r) put(x, y, sun);
  // Three hills are painted back to front, each lower and lighter than the one before, with ridge
  // bases at 62 %, 72 % and 82 % of the height and an 8 % swing.
  for (int hill = 0; hill < 3; ++hill) {
    const Rgb c = hue(90 + next_random(state) % 80, 0.35 + 0.1 * hill);
    const double phase = (next_random(state) % 628) / 100.0, base = h * (0.62 + 0.1 * hill);
    const double amp = h * 0.08;
    for (int x = 0; x < w; ++x) {
      int ridge = static_cast<int>(base + amp * std::sin(phase + 6.0 * x / w + hill));
      for (int y = std::max(0, ridge); y < h; ++y) put(x, y, c);
    }
  }
  // The caption in white over a soft shadow, bottom left, sized to fit the width.
  int scale = std::max(1, h / 100);
  // Shrinks the scale so each 6 × scale glyph cell fits the width less 8 pixels; an 800 × 800
  // photo with a ten-character caption keeps min(8, 792 / 60 = 13) = 8.
  if (!spec.caption.empty())
    scale = std::max(1, std::min(scale, (w - 8) / (6 * static_cast<int>(spec.caption.size()))));
  const int shadow = std::max(1, scale / 3);
  // The dark pass is drawn first, shifted down and right by `shadow`, so the white pass lands on
  // top of it.
  for (int pass = 0; pass < 2; ++pass) {
    const Rgb ink = pass == 0 ? Rgb{20, 20, 20} : Rgb{255, 255, 255};
    const int offset = pass == 0 ? shadow : 0;
    int pen_x = 2 * scale + 2;
    // Leaves room above the bottom edge for seven glyph rows plus the shadow; at 160 × 160 with
    // scale 1, rows 149 to 156 are used.
    const int pen_y = h - 9 * scale - 2;
    for (char ch : spec.caption) {
      const auto* g = glyph(ch);
      if (g == nullptr) continue;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if ((*g)[static_cast<std::size_t>(row)] & (0x10 >> col))
            for (int dy = 0; dy < scale; ++dy)
              for (int dx = 0; dx < scale; ++dx)
                put(pen_x + col * scale + dx + offset, pen_y + row * scale + dy + offset, ink);
      pen_x += 6 * scale;
    }
  }
  unsigned char* out = nullptr;
  unsigned long size = 0;
  bool ok = encode_jpeg(pixels.data(), w, h, quality, &out, &size);
  std::optional<std::vector<std::uint8_t>> result;
  // The encoder's buffer is copied into the vector before it is freed.
  if (ok && out != nullptr) result.emplace(out, out + size);
  std::free(out);
  return result;
}

std::vector<std::uint8_t> beeps_wav(double seconds, std::uint32_t seed) {
  constexpr std::uint32_t rate = 8000;
  // At 8000 samples a second, 2 seconds give 16,000 samples, a 32,000-byte data chunk and a RIFF
  // size of 32,036.
  const auto samples = static_cast<std::uint32_t>(std::clamp(seconds, 0.1, 600.0) * rate);
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
  };
  // The header is little-endian: PCM format 1, one channel, byte rate 16,000, block size 2, 16
  // bits per sample.
  tag("RIFF");
  u32(36 + samples * 2);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(samples * 2);
  std::uint32_t state = seed * 2246822519u + 7;
  double freq = 330 + next_random(state) % 400;
  for (std::uint32_t i = 0; i < samples; ++i) {
    // Each half second (4,000 samples) picks a new pitch of 330–729 Hz, sounds for the first 2,400
    // samples and stays silent for the rest.
    if (i % (rate / 2) == 0) freq = 330 + next_random(state) % 400;
    bool on = (i % (rate / 2)) < rate * 3 / 10;
    // The factor 0.3 keeps the peak at about 9,830 out of 32,767.
    double v = on ? 0.3 * std::sin(2 * std::numbers::pi * freq * i / rate) : 0.0;
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 3; k >= 0; --k) out.push_back(alphabet[(v >> (6 * k)) & 63]);
  }
  // One leftover byte gives two characters and "=="; two give three and "=". For the single byte
  // 0x4D, 0x4D0000 >> 18 = 19 gives 'T' and (>> 12) & 63 = 16 gives 'Q', so the result is "TQ==".
  if (i < bytes.size()) {
    std::uint32_t v = bytes[i] << 16;
    if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // A byte is emitted whenever 8 bits have gathered, and the leftover bits stay in acc. "TQ"
    // gives 12 bits: 1232 >> 4 = 77 (0x4D), and the last 4 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace quorvan::agent_sim
