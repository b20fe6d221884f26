// The Plugin Hub's index: any text gives the index or a positioned error, and an entry that passes
// the entry check names only plugin files strictly inside the plugin's folder, under a plain id.
#include <cstdint>

#include "hub/hub_index.hpp"
#include "hub/plugin_manifest.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  auto index = read_hub_index(fuzz::as_text(data, size));
  if (!index) {
    fuzz::expect(index.error().line > 0, "a refused index says where", index.error().text());
    return 0;
  }
  for (const auto& entry : index->plugins) {
    if (validate_hub_entry(entry)) continue;
    fuzz::expect(is_valid_plugin_id(entry.id) && fuzz::stays_inside(entry.id), "a listed plugin has a plain id",
                 entry.id);
    fuzz::expect(has_manifest_file(entry.files), "a listed plugin has its manifest", entry.id);
    for (const auto& file : entry.files) {
      fuzz::expect(is_safe_hub_file_path(file.path) && fuzz::stays_inside(file.path),
                   "a listed file stays inside the plugin's folder", file.path);
    }
  }
  return 0;
}
