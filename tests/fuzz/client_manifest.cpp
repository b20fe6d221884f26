// The signed client manifest: any text gives a manifest or a positioned error; a manifest that
// passes the checks names only files strictly inside its revision folder, under a revision name
// that is a plain folder name, and its stored copy reads back as the same manifest.
#include <cstdint>

#include "support/fuzz_support.hpp"
#include "updater/client_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  auto manifest = read_client_manifest(fuzz::as_text(data, size));
  if (!manifest) {
    fuzz::expect(manifest.error().find(" at line ") != std::string::npos, "a refused manifest says where",
                 manifest.error());
    return 0;
  }
  if (validate_client_manifest(*manifest)) {
    fuzz::expect(fuzz::stays_inside(manifest->revision) && manifest->revision.find('/') == std::string::npos,
                 "a revision is one plain folder name", manifest->revision);
    for (const auto& artifact : manifest->artifacts) {
      fuzz::expect(fuzz::stays_inside(artifact.path), "an artifact stays inside the revision", artifact.path);
    }
  }
  const std::string copy = write_manifest_copy_json(*manifest);
  auto again = read_client_manifest(copy);
  fuzz::expect(again.has_value() && *again == *manifest, "the stored copy reads back the same", copy);
  return 0;
}
