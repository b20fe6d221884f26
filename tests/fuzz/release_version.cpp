// Launcher versions: a version that parses is written back as the very text it came from and
// parses again to itself, and the release order is a total order (the same either way round, and
// transitive). The feed address takes any version into its placeholders. Input: three versions
// and a feed address, separated by "\n--\n".
#include <compare>
#include <cstdint>

#include "context/semver.hpp"
#include "launcher_update/release_feed.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace vessmark;

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 4);
  std::vector<SemVer> versions;
  for (std::size_t i = 0; i < 3; ++i) {
    auto version = parse_semver(without_leading_v(parts[i]));
    if (!version) continue;
    fuzz::expect(version->text() == without_leading_v(parts[i]), "a version is written as it was read",
                 version->text());
    auto again = parse_semver(version->text());
    fuzz::expect(again.has_value() && *again == *version, "a written version parses to itself", version->text());
    versions.push_back(std::move(*version));
  }
  for (const auto& a : versions) {
    fuzz::expect(release_order(a, a) == 0, "a version is as new as itself", a.text());
    for (const auto& b : versions) {
      fuzz::expect(release_order(a, b) == reversed(release_order(b, a)), "the order is the same either way round",
                   a.text() + " / " + b.text());
      for (const auto& c : versions) {
        if (release_order(a, b) <= 0 && release_order(b, c) <= 0) {
          fuzz::expect(release_order(a, c) <= 0, "the order is transitive", a.text() + " / " + b.text() + " / " + c.text());
        }
      }
    }
  }
  auto feed = Url::parse(parts[3]);
  if (feed && !versions.empty()) {
    auto address = feed_request_address(*feed, versions.front());
    if (address) fuzz::expect(Url::parse(*address).has_value(), "a filled-in feed address parses", *address);
  }
  return 0;
}
