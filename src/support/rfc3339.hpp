#pragma once
// RFC 3339 date-times ("2026-12-01T09:30:00Z", "2026-12-01T09:30:00.5+02:00"): the whole text must
// be one, with a real calendar date, a time of day (second 60 allowed for a leap second) and an
// offset of "Z" or ±hh:mm. Lower-case "t" and "z" are accepted as the RFC allows.
#include <string_view>

namespace quorvan::support {

bool is_rfc3339_date_time(std::string_view text);

}  // namespace quorvan::support
