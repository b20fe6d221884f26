// The window-state file, read as the shell reads it at start: any bytes give the states or an
// error, and states written back read again as the same states.
#include <cstdint>

#include "shell/window_state.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  const auto file = fuzz::scratch_folder() / ".window-state.json";
  fuzz::write_scratch_file(file, fuzz::as_text(data, size));
  auto states = read_window_states(file);
  if (!states) {
    fuzz::expect(!states.error().empty(), "a refused file says why");
    return 0;
  }
  for (const auto& [label, state] : *states) {
    fuzz::expect(state.width > 0 && state.height > 0, "a kept window has a size", label);
  }
  auto written = write_window_states(file, *states);
  fuzz::expect(written.has_value(), "the states can be written", written ? "" : written.error());
  auto again = read_window_states(file);
  fuzz::expect(again.has_value() && *again == *states, "written states read back the same");
  return 0;
}
