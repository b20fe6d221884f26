// The publication date of a release: a date that parses lies in the calendar, reads the same when
// written again in the canonical RFC 3339 form, and can be shown.
#include <cstdint>
#include <cstdio>

#include "launcher_update/release_date.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  auto date = parse_rfc3339(fuzz::as_text(data, size));
  if (!date) {
    fuzz::expect(!date.error().empty(), "a refused date says why");
    return 0;
  }
  fuzz::expect(date->month >= 1 && date->month <= 12 && date->day >= 1 && date->day <= 31 && date->hour <= 23 &&
                   date->minute <= 59 && date->second <= 60 && date->nanosecond < 1'000'000'000 &&
                   date->offset_seconds > -86'400 && date->offset_seconds < 86'400,
               "a date lies in the calendar");
  const int offset = date->offset_seconds < 0 ? -date->offset_seconds : date->offset_seconds;
  char canonical[64];
  std::snprintf(canonical, sizeof canonical, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", date->year, date->month,
                date->day, date->hour, date->minute, date->second, static_cast<unsigned>(date->nanosecond),
                date->offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  auto again = parse_rfc3339(canonical);
  fuzz::expect(again.has_value() && *again == *date, "the canonical form reads the same", canonical);
  fuzz::expect(!release_date_text(*date).empty(), "a date can be shown");
  return 0;
}
