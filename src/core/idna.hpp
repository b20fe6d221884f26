#pragma once
// Unicode's IDNA processing (UTS 46) of a domain, as a browser applies it to a web address's host.
// Pure; any thread.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

// The ASCII form of a UTF-8 domain: mapped (upper case folded by Unicode's rules, "É" to "é"),
// non-transitional ("ß" stays itself), joiners and bidirectional text checked, a label already in
// punycode ("xn--...") checked to decode, and each label that is not ASCII then written in
// punycode. Hyphen placement and DNS lengths are not judged, as a browser does not judge them.
// The time taken is linear in the domain's length, whatever it holds: a domain with more than
// `longest_mark_run` combining marks in a row, which no script writes, is refused.
Result<std::string> domain_to_ascii(std::string_view domain);

inline constexpr int longest_mark_run = 30;

}  // namespace vessmark
