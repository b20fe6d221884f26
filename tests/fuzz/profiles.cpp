// `profiles.json`, read from a file as the launcher reads it: any bytes give a list (empty when
// the file is no list of profiles), and the list written back reads again as the same list.
#include <cstdint>

#include "commands/profiles.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  const auto file = fuzz::scratch_folder() / "profiles.json";
  fuzz::write_scratch_file(file, fuzz::as_text(data, size));
  const auto profiles = read_profiles(file);
  auto for_change = read_profiles_for_change(file);
  if (for_change) fuzz::expect(*for_change == profiles, "a change starts from the list that is shown");

  const std::string written = write_profiles_json(profiles);
  fuzz::write_scratch_file(file, written);
  auto again = read_profiles_for_change(file);
  fuzz::expect(again.has_value() && *again == profiles, "a written list reads back the same", written);
  return 0;
}
