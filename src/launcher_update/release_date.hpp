#pragma once
// The publication time of a launcher release: an RFC 3339 date-time with its offset, and the text
// the pages show for it. Pure; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

struct ReleaseDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC; "Z" is 0
  bool operator==(const ReleaseDate&) const = default;
};

// "2024-05-01T09:05:03.25+02:00". The separator may be "T", "t" or a blank, the zone "Z", "z" or
// "+hh:mm"/"-hh:mm"; a fraction has at least one digit (digits past the ninth are dropped). The
// second may be 60 at a leap second (23:59:60 UTC on a month's last day), and is kept as 60.
// Errors name what is wrong ("the day is out of range").
Result<ReleaseDate> parse_rfc3339(std::string_view text);

// "2024-05-01 9:05:03.25 +02:00:00": the hour without a leading zero, the fraction with its trailing
// zeros dropped but one digit kept, the offset with seconds.
std::string release_date_text(const ReleaseDate& date);

}  // namespace vessmark
