// The launcher's release feed record: any text gives a release or an error; a release names a
// download for this launcher or says why not, and every download address in it parses.
#include <cstdint>

#include "core/url.hpp"
#include "launcher_update/release_feed.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  auto release = read_launcher_release(fuzz::as_text(data, size));
  if (!release) {
    fuzz::expect(!release.error().empty(), "a refused release says why");
    return 0;
  }
  auto again = parse_semver(release->version.text());
  fuzz::expect(again.has_value() && *again == release->version, "the release's version reads back");
  if (release->pub_date) (void)release_date_text(*release->pub_date);
  auto download = choose_release_download(*release);
  if (download) {
    fuzz::expect(Url::parse(download->url).has_value(), "a chosen download address parses", download->url);
  }
  return 0;
}
