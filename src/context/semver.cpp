/*
 * Parses and prints semantic versions. parse_semver takes text apart from the right: the build
 * after the first "+", then the pre-release after the first "-" of what is left, then exactly
 * three dot-separated numbers. Each part is checked by parse_number or valid_identifiers, and any
 * failure gives the same "bad version" error.
 */
#include "context/semver.hpp"

#include <charconv>

namespace vessmark {
namespace {

bool parse_number(std::string_view part, uint64_t& out) {
  // "0" passes but "07" does not; an overflow of uint64_t makes from_chars report an error, which
  // also fails.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
  // The end check rejects trailing non-digits, so "3a" fails rather than reading as 3.
  return error == std::errc() && end == part.data() + part.size();
}

// Dot-separated identifiers of ASCII letters, digits and "-". In a pre-release label a numeric
// identifier has no leading zero ("01" would sort as 1 yet read differently); build metadata may.
bool valid_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // With no dot left, the npos length takes the rest of the text as the last identifier.
    const std::string_view identifier = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (identifier.empty()) return false;
    bool digits_only = true;
    for (const char c : identifier) {
      const bool digit = c >= '0' && c <= '9';
      const bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      digits_only = digits_only && digit;
    }
    if (numbers_without_leading_zero && digits_only && identifier.size() > 1 && identifier[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("bad version " + std::string(text)); };
  SemVer version;
  std::string_view core = text;
  // The build is cut off first, so a "-" inside it is not taken for a pre-release: "1.0.0+b-1" has
  // build "b-1".
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return bad();
    core = core.substr(0, plus);
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return bad();
    core = core.substr(0, dash);
  }
  const size_t first = core.find('.');
  const size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  // Fewer than two dots fails ("1.2"); a third dot ends up in the patch part, where parse_number
  // rejects it.
  if (second == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, first), version.major) ||
      !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(core.substr(second + 1), version.patch)) {
    return bad();
  }
  return version;
}

}  // namespace vessmark
