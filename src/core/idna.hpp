#pragma once
// Unicode's IDNA processing (UTS 46) of a domain, as a browser applies it to a web address's host.
// Pure; any thread.
#include <functional>
#include <optional>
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

// What a caller refuses in a domain's ASCII form, judged while the form is made: shown the form one
// piece of whole labels after the other (the pieces joined by "." are the form; `last` marks the
// final one), it gives the reason to refuse the domain, or nothing. A domain it refuses is refused
// for that reason unless IDNA refuses it first, and its ASCII form is never written out whole.
using AsciiJudge = std::function<std::optional<std::string>(std::string_view piece, bool last)>;
Result<std::string> domain_to_ascii(std::string_view domain, const AsciiJudge& judge);

inline constexpr int longest_mark_run = 30;

}  // namespace vessmark
