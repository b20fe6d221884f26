// `launcher.json`: any text gives the settings or a positioned error, and the settings written
// back read again as the same settings.
#include <cstdint>

#include "app/launcher_config.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  auto config = read_launcher_config(fuzz::as_text(data, size));
  if (!config) {
    fuzz::expect(config.error().line > 0, "a refused settings text says where", config.error().text());
    return 0;
  }
  const std::string written = write_launcher_config_json(*config);
  auto again = read_launcher_config(written);
  fuzz::expect(again.has_value() && *again == *config, "written settings read back the same", written);
  return 0;
}
