/*
 * Checks a whole text against the RFC 3339 date-time layout by moving one shared cursor forward
 * through it. Fixed-width digit fields are read by digits and single separators by expect; each
 * helper moves the cursor only when it succeeds. Every field is range-checked as soon as it is
 * read, and the final checks require the cursor to sit exactly at the end of the text.
 */
#include "support/rfc3339.hpp"

#include <optional>

namespace quorvan::support {
namespace {

// Reads exactly `width` digits at `pos` and moves past them.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2024 and 2000 are leap years and 1900 is not, so 1900-02-29 fails.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The caller checks that month is 1..12 before calling, so the index month - 1 stays within the
  // twelve entries.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  std::size_t pos = 0;
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return false;
  auto month = digits(text, pos, 2);
  if (!month || *month < 1 || *month > 12 || !expect(text, pos, '-')) return false;
  auto day = digits(text, pos, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return false;
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return false;
  ++pos;
  auto hour = digits(text, pos, 2);
  if (!hour || *hour > 23 || !expect(text, pos, ':')) return false;
  auto minute = digits(text, pos, 2);
  if (!minute || *minute > 59 || !expect(text, pos, ':')) return false;
  auto second = digits(text, pos, 2);
  if (!second || *second > 60) return false;
  // The fraction is optional and may have any number of digits, but a dot needs at least one digit
  // after it, so "09:30:00.Z" fails.
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == first) return false;
  }
  if (pos >= text.size()) return false;
  // Z must be the last character, so "...00Zx" fails.
  if (text[pos] == 'Z' || text[pos] == 'z') return pos + 1 == text.size();
  if (text[pos] != '+' && text[pos] != '-') return false;
  ++pos;
  auto offset_hour = digits(text, pos, 2);
  if (!offset_hour || *offset_hour > 23 || !expect(text, pos, ':')) return false;
  auto offset_minute = digits(text, pos, 2);
  return offset_minute && *offset_minute <= 59 && pos == text.size();
}

}  // namespace quorvan::support
