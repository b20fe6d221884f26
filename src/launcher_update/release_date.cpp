/*
 * Parses RFC 3339 date-times into ReleaseDate and formats a ReleaseDate back into the text the
 * pages show. parse_rfc3339 reads fixed positions with digits(): year at 0, month at 5, day at 8,
 * hour at 11, minute at 14 and second at 17. It then reads an optional fraction and a required
 * zone, and refuses any text left over. The leap-second rule runs last because it needs the
 * offset. release_date_text only reads the fields and does not depend on the parser.
 */
#include "launcher_update/release_date.hpp"

#include <cstdio>

namespace vessmark {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exactly `count` digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  // Text that ends too soon gives -1, so no index past the end is read; at most four digits are
  // read, so the value cannot overflow.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs month in 1..12; the parser checks the month before it calls this.
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// A second of 60 is a leap second, which UTC inserts after 23:59:59 on the last day of a month:
// the time, taken back to UTC by its offset, must be 23:59 on such a day.
bool leap_second_moment(const ReleaseDate& date) {
  // Offsets are whole minutes, so dividing by 60 is exact. For example, 01:59 at +02:00 gives 119
  // - 120 = -1, which wraps to 1439 (23:59) on the previous UTC day.
  int utc_minutes = date.hour * 60 + date.minute - date.offset_seconds / 60;
  int day_shift = 0;
  if (utc_minutes < 0) {
    utc_minutes += 24 * 60;
    day_shift = -1;
  } else if (utc_minutes >= 24 * 60) {
    utc_minutes -= 24 * 60;
    day_shift = 1;
  }
  if (utc_minutes != 23 * 60 + 59) return false;
  // The UTC day is the month's last: the day before the 1st, or the local day itself.
  if (day_shift < 0) return date.day == 1;
  // A forward shift never lands on 23:59: local time is at most 1439 minutes and the offset adds
  // at most 1439, so the wrapped value is at most 1438.
  return day_shift == 0 && date.day == days_in_month(date.year, date.month);
}

}  // namespace

Result<ReleaseDate> parse_rfc3339(std::string_view text) {
  ReleaseDate date;
  const auto expect = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
  date.year = digits(text, 0, 4);
  if (date.year < 0 || !expect(4, '-')) return fail("the year is not four digits followed by \"-\"");
  date.month = digits(text, 5, 2);
  if (date.month < 0 || !expect(7, '-')) return fail("the month is not two digits followed by \"-\"");
  if (date.month < 1 || date.month > 12) return fail("the month is out of range");
  date.day = digits(text, 8, 2);
  if (date.day < 0) return fail("the day is not two digits");
  if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return fail("the day is out of range");
  if (!(expect(10, 'T') || expect(10, 't') || expect(10, ' '))) return fail("no \"T\" between the date and the time");
  date.hour = digits(text, 11, 2);
  if (date.hour < 0 || !expect(13, ':')) return fail("the hour is not two digits followed by \":\"");
  date.minute = digits(text, 14, 2);
  if (date.minute < 0 || !expect(16, ':')) return fail("the minute is not two digits followed by \":\"");
  date.second = digits(text, 17, 2);
  if (date.second < 0) return fail("the second is not two digits");
  // The range checks come after all three reads, so a malformed shape is reported before an
  // out-of-range value.
  if (date.hour > 23) return fail("the hour is out of range");
  if (date.minute > 59) return fail("the minute is out of range");
  if (date.second > 60) return fail("the second is out of range");
  std::size_t at = 19;
  if (expect(at, '.')) {
    ++at;
    const std::size_t first = at;
    // The first fraction digit is worth 100,000,000 ns, so ".25" gives 250,000,000. After nine
    // digits the scale becomes 0, so later digits are read but add nothing.
    std::uint32_t scale = 100'000'000;
    while (at < text.size() && is_digit(text[at])) {
      date.nanosecond += static_cast<std::uint32_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return fail("the fraction of the second has no digits");
  }
  if (expect(at, 'Z') || expect(at, 'z')) {
    ++at;
  } else if (expect(at, '+') || expect(at, '-')) {
    const bool negative = text[at] == '-';
    const int hours = digits(text, at + 1, 2);
    // Minutes is -1 when the hours failed or the ':' is missing, so one check covers both cases.
    const int minutes = hours < 0 || !expect(at + 3, ':') ? -1 : digits(text, at + 4, 2);
    if (minutes < 0) return fail("the offset is not \"+hh:mm\" or \"-hh:mm\"");
    if (hours > 23 || minutes > 59) return fail("the offset is out of range");
    date.offset_seconds = (negative ? -1 : 1) * (hours * 3600 + minutes * 60);
    // Skips the sign, hh, ':' and mm.
    at += 6;
  } else {
    return fail("no offset (\"Z\", \"+hh:mm\" or \"-hh:mm\") after the time");
  }
  if (at != text.size()) return fail("unexpected characters after the offset");
  // This check comes after the zone because the UTC moment depends on the offset.
  if (date.second == 60 && !leap_second_moment(date)) {
    return fail("a leap second comes only at 23:59:60 UTC on the last day of a month");
  }
  return date;
}

std::string release_date_text(const ReleaseDate& date) {
  char fraction[10];
  // Zero-pads to nine digits, and the buffer holds nine plus the terminator. 250000000 is trimmed
  // to "25", and 0 is kept as "0".
  std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(date.nanosecond));
  std::string digits_text(fraction);
  while (digits_text.size() > 1 && digits_text.back() == '0') digits_text.pop_back();
  // The sign is printed apart from the value, so -5400 becomes "-01:30:00".
  const int offset = date.offset_seconds < 0 ? -date.offset_seconds : date.offset_seconds;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", date.year, date.month, date.day,
                date.hour, date.minute, date.second, digits_text.c_str(), date.offset_seconds < 0 ? '-' : '+',
                offset / 3600, offset / 60 % 60, offset % 60);
  return out;
}

}  // namespace vessmark
