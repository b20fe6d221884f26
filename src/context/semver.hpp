#pragma once
// Semantic versions "major.minor.patch[-pre-release][+build]". Any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // empty when there is none
  std::string build;        // empty when there is none

  std::string text() const;
  bool operator==(const SemVer&) const = default;
};

// Numbers are decimal without leading zeros; pre-release and build are dot-separated
// identifiers of ASCII letters, digits and "-", and a pre-release identifier of digits only has
// no leading zero either. Error: "bad version {text}".
Result<SemVer> parse_semver(std::string_view text);

}  // namespace vessmark
