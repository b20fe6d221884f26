/*
 * Checks that parse_semver splits a valid version into its numbers, pre-release and build parts,
 * and that text() writes back the exact input. Malformed texts fail with "bad version " followed
 * by the text.
 */
#include "context/semver.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(ParseSemver, ReadsAllParts) {
  const std::pair<std::string, SemVer> cases[] = {
      {"0.3.0", {0, 3, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.2.3-beta.1", {1, 2, 3, "beta.1", ""}},
      {"1.2.3+build-7", {1, 2, 3, "", "build-7"}},
      {"1.2.3-rc.1+sha.5114f85", {1, 2, 3, "rc.1", "sha.5114f85"}},
      // A zero alone is a number; a leading zero is allowed in words and in build metadata.
      {"1.2.3-0.0a.0-1", {1, 2, 3, "0.0a.0-1", ""}},
      {"1.2.3+01.007", {1, 2, 3, "", "01.007"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_semver(text), expected) << text;
    // The round trip shows the parts are kept verbatim, including build metadata such as "01.007".
    EXPECT_EQ(parse_semver(text)->text(), text);
  }
}

TEST(ParseSemver, RefusesMalformedVersions) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-a_b",
                           "v1.2.3", " 1.2.3", "1.-2.3", "99999999999999999999.0.0", "0.4.0-01",
                           "1.2.3-rc.01", "1.2.3-00+b"}) {
    // The refused texts include leading zeros in numeric identifiers, an overflowing major number,
    // empty identifiers, and a trailing "-" or "+".
    EXPECT_EQ(parse_semver(text), fail(std::string("bad version ") + text)) << text;
  }
}

}  // namespace
}  // namespace vessmark
