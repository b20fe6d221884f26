// A plugin folder's `manifest.json`: any text gives the manifest or an error, and a manifest with a
// valid id whose main script is a safe path names a script strictly inside the plugin's folder.
#include <cstdint>

#include "hub/plugin_manifest.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  auto manifest = read_plugin_manifest(fuzz::as_text(data, size));
  if (!manifest) {
    fuzz::expect(!manifest.error().message.empty(), "a refused manifest says why");
    return 0;
  }
  if (is_safe_relative_path(manifest->main)) {
    fuzz::expect(fuzz::stays_inside(manifest->main), "a safe main script stays inside the folder", manifest->main);
  }
  for (const auto& permission : manifest->permissions) (void)is_known_permission(permission);
  (void)is_valid_plugin_id(manifest->id);
  return 0;
}
