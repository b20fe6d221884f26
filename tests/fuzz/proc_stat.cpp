// A /proc stat line whose program name a process chose: any name, however it is made, leaves the
// fields after it read as written, and no bytes at all crash the reader.
#include <cstdint>
#include <string>

#include "platform/linux/proc_stat.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  const std::string_view input = fuzz::as_text(data, size);
  (void)parse_proc_stat(input);
  // The kernel cuts a name at 15 bytes; any bytes but the NUL can be in it.
  const std::string name(input.substr(0, 15));
  if (name.find('\0') != std::string::npos) return 0;
  const auto stat = parse_proc_stat("77 (" + name + ") S 42 1 1 0 -1 4194368 100 0 0 0 7 3 20 10 20 0 1 0 100");
  fuzz::expect(stat && stat->parent == 42 && stat->times == 40 && stat->flags == 4194368u && stat->state == 'S',
               "the fields after any name read as written", name);
  return 0;
}
