/*
 * Builds the large synthetic library and the long chat that the scale switches ask for. Every
 * value comes from a fixed integer hash of a running number, so the same count gives the same
 * entries on each run. month_counts spreads the item total over 180 months by weight, and
 * large_library walks those months from newest to oldest, giving each item a time, an owner, a
 * kind and sizes. long_conversation spaces its messages evenly back from the given time.
 */
#include "scale.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

namespace quorvan::agent_sim {
namespace {

constexpr std::size_t kMaxGalleryItems = 1'000'000;
constexpr std::size_t kMaxChatMessages = 1'000'000;
constexpr int kNewestYear = 2026, kNewestMonth = 11, kMonths = 15 * 12;

// An unset or empty variable keeps the default silently; a value that is not wholly a decimal
// number within max, such as "12k", "-3" or "2000000", adds a warning and keeps the default too.
void read_count(ScaleLookup env, const char* name, std::size_t max, std::size_t& out,
                std::vector<std::string>& warnings) {
  const char* value = env(name);
  if (value == nullptr || *value == '\0') return;
  std::string_view text(value);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc{} || end != text.data() + text.size() || n > max) {
    warnings.push_back(std::string("ignoring ") + name + "=" + value);
    return;
  }
  out = n;
}

// A small fixed hash, so that the same count always gives the same library.
std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

std::int64_t epoch_ms(int year, int month, int day, int hour, int minute) {
  using namespace std::chrono;
  auto date = sys_days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                       std::chrono::day{static_cast<unsigned>(day)}};
  return duration_cast<milliseconds>(date.time_since_epoch()).count() + (hour * 60LL + minute) * 60'000;
}

int days_in(int year, int month) {
  using namespace std::chrono;
  return static_cast<int>(
      static_cast<unsigned>((std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} / last).day()));
}

// How many items each month gets, newest month first: more photos in later years and in summer
// and December, a few empty months, and with a large library one holiday month above 2,000.
std::vector<std::size_t> month_counts(std::size_t total) {
  std::vector<double> weight(kMonths);
  for (int i = 0; i < kMonths; ++i) {
    // Maps i to its calendar month counting back from the newest: with kNewestMonth 11, i 0 is 11,
    // i 10 is 1 and i 11 is 12, and the double modulo keeps a negative remainder in range.
    const int month = ((kNewestMonth - 1 - i) % 12 + 12) % 12 + 1;
    const double age = static_cast<double>(i) / kMonths;                   // 0 newest .. 1 oldest
    double w = 1.6 - age;                                                  // phones got better
    if (month >= 6 && month <= 8) w *= 1.8;                                // summer holidays
    if (month == 12) w *= 1.5;                                             // winter holidays
    w *= 0.35 + (mix(static_cast<std::uint32_t>(i) + 17) % 1000) / 650.0;  // uneven
    // Months whose hash is divisible by 23 get weight 0, so neither shares nor leftovers reach
    // them.
    if (mix(static_cast<std::uint32_t>(i) * 31 + 5) % 23 == 0) w = 0;      // a quiet month
    weight[static_cast<std::size_t>(i)] = w;
  }
  std::vector<std::size_t> counts(kMonths, 0);
  std::size_t rest = total;
  const std::size_t big_at = 28;  // July 2024
  // From 5,000 items on, one month takes 2,000 plus a fiftieth of the total before sharing; 10,000
  // gives it 2,200 and leaves 7,800, and its weight is cleared so it gets no share on top.
  if (total >= 5000) {
    counts[big_at] = 2000 + total / 50;
    rest -= counts[big_at];
    weight[big_at] = 0;
  }
  double sum = 0;
  for (double w : weight) sum += w;
  std::size_t given = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // Each share is floored, so a little is left for the loop below; with rest 100 over three
    // equal weights, each month gets 33 and one item remains.
    const auto share = static_cast<std::size_t>(std::floor(static_cast<double>(rest) * weight[i] / sum));
    counts[i] += share;
    given += share;
  }
  // What rounding left over goes to the newest months that have any weight.
  for (std::size_t i = 0; given < rest; i = (i + 1) % counts.size()) {
    // Leftovers go one per weighted month from the newest, wrapping round when needed, and months
    // with weight 0 never get one.
    if (weight[i] > 0) {
      ++counts[i];
      ++given;
    }
  }
  return counts;
}

}  // namespace

ScaleSwitches read_scale_switches(ScaleLookup env, std::vector<std::string>& warnings) {
  ScaleSwitches s;
  read_count(env, "QUORVAN_SIM_GALLERY_ITEMS", kMaxGalleryItems, s.gallery_items, warnings);
  read_count(env, "QUORVAN_SIM_CHAT_MESSAGES", kMaxChatMessages, s.chat_messages, warnings);
  return s;
}

std::string scale_help_text() {
  return R"(  QUORVAN_SIM_GALLERY_ITEMS=N      a library of N items over fifteen years of uneven months,
                                   from four owners, one month above 2,000 items from 5,000 on
                                   (default: the small built-in library)
  QUORVAN_SIM_CHAT_MESSAGES=N      a group chat "Cousins" with N messages, made anew at each start
)";
}

std::vector<GalleryEntry> large_library(std::size_t count) {
  static const std::array<const char*, 4> owners = {"mine", "radu", "ioana", "matei"};
  const auto counts = month_counts(count);
  std::vector<GalleryEntry> entries;
  entries.reserve(count);
  std::uint32_t n = 0;
  for (int i = 0; i < kMonths; ++i) {
    const int months_back = kNewestMonth - 1 - i;
    // Division truncates toward zero: months_back -1 and -12 both give one year back (December and
    // January), and -13 gives two.
    const int year = kNewestYear + (months_back >= 0 ? 0 : (months_back - 11) / 12);
    const int month = (months_back % 12 + 12) % 12 + 1;
    const int days = days_in(year, month);
    const auto in_month = counts[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < in_month; ++k) {
      ++n;
      const std::uint32_t r = mix(n);
      GalleryEntry e;
      // Mostly the user's own phone; the others less, unevenly.
      const std::uint32_t pick = r % 10;
      // Hash remainders 0 to 4 pick the first owner, 5 to 6 the second, 7 to 8 the third and 9 the
      // fourth, which gives shares of 5, 2, 2 and 1 in 10.
      e.owner = owners[pick < 5 ? 0 : pick < 7 ? 1 : pick < 9 ? 2 : 3];
      e.file_id = "g" + std::to_string(n);
      e.seed = n;
      e.year = year;
      e.month = month;
      // Newest first inside the month too: spread over its days from the end backwards.
      const auto slot = static_cast<std::int64_t>(k) * 24 * 60 * days / static_cast<std::int64_t>(in_month);
      const auto minute_of_month = 24LL * 60 * days - 1 - slot;
      e.taken_ms = epoch_ms(year, month, 1, 0, 0) + minute_of_month * 60'000;
      e.video = r % 11 == 3;
      if (e.video) {
        e.clip = static_cast<int>(n % 2);
        e.duration = e.clip == 0 ? 4.0 : 3.0;
        e.name = "VID_" + std::to_string(n) + ".MOV";
        e.original_bytes = 3'000'000 + (r >> 8) % 60'000'000;
      } else {
        e.name = r % 9 == 5 ? "FullSizeRender.heic" : "IMG_" + std::to_string(n) + ".HEIC";
        e.original_bytes = 1'500'000 + (r >> 8) % 4'000'000;
      }
      // These checks do not depend on the kind, so any item may get the fixed 80 MiB size, lose
      // its original or lose its thumbnail.
      if (r % 97 == 8) e.original_bytes = 80ull * 1024 * 1024;
      if (r % 13 == 6) e.has_original = false;
      if (r % 41 == 11) e.has_thumb = false;
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

Conversation long_conversation(std::size_t count, std::int64_t now_ms) {
  static const std::array<const char*, 12> lines = {"Did anyone see grandma's photos from the garden?",
                                                    "Dinner at ours on Sunday, bring salad",
                                                    "Who has the spare key?",
                                                    "Happy birthday!! 🎉",
                                                    "The train is late again",
                                                    "Look at this sunset",
                                                    "Football at 6, who is in?",
                                                    "Can someone send me the recipe for cozonac?",
                                                    "I'll call you tonight",
                                                    "Exam passed ✅",
                                                    "Traffic is terrible on the bridge",
                                                    "Movie night on Friday?"};
  static const std::array<const char*, 4> senders = {"radu", "ioana", "matei", "me"};
  Conversation c{kLongChatId, "Cousins", false, false, true, {"radu", "ioana", "matei"}, {}, 0};
  c.messages.reserve(count);
  // About one message an hour, so the chat reaches back years.
  const std::int64_t step = 61 * 60'000;
  // The first message is count steps of 61 minutes before now, less five minutes, so the last one
  // lands 66 minutes before now_ms.
  const std::int64_t first = now_ms - 5 * 60'000 - static_cast<std::int64_t>(count) * step;
  for (std::size_t i = 0; i < count; ++i) {
    const auto r = mix(static_cast<std::uint32_t>(i) + 101);
    Message m;
    m.id = "l" + std::to_string(i + 1);
    m.sender = senders[r % senders.size()];
    m.sent_at = first + static_cast<std::int64_t>(i) * step;
    m.text = std::string(lines[(r >> 4) % lines.size()]) + " (" + std::to_string(i + 1) + ")";
    if (m.sender == "me") m.state = "read";
    // Messages numbered 26, 76, 126 and so on, counting from 1, become images with no text.
    if (i % 50 == 25) {
      m.kind = "image";
      m.text.clear();
      m.attachment = Attachment{"IMG_" + std::to_string(7000 + i) + ".JPG", 0, std::nullopt, ""};
    }
    // A hash divisible by 7 adds one heart reaction from one of the first three senders, never
    // from "me".
    if (r % 7 == 0) m.reactions.push_back({senders[(r >> 8) % 3], "❤️"});
    c.messages.push_back(std::move(m));
  }
  return c;
}

}  // namespace quorvan::agent_sim
