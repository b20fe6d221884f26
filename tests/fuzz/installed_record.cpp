// `installed.json` of a client channel: any text gives the record or a positioned error, and the
// record written back reads again as the same record.
#include <cstdint>

#include "support/fuzz_support.hpp"
#include "updater/installed_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  auto record = parse_installed_record(fuzz::as_text(data, size));
  if (!record) {
    fuzz::expect(record.error().line > 0, "a refused record says where", record.error().text());
    return 0;
  }
  const std::string written = write_installed_record_json(*record);
  auto again = parse_installed_record(written);
  fuzz::expect(again.has_value() && *again == *record, "a written record reads back the same", written);
  return 0;
}
