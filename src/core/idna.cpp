#include "core/idna.hpp"

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vessmark {
namespace {

constexpr std::uint32_t checks =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
constexpr std::uint32_t not_judged = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU rewrites a domain in place one label after the other, moving the rest of the domain each
// time, so a call costs the square of the number of labels. It is given pieces of whole labels of
// about this many bytes instead; only the bidirectional rule looks across labels, and it is
// judged across the pieces below.
constexpr std::size_t piece_size = 256;

// Two labels whose bidirectional reading is known. With a valid right-to-left label beside it, a
// piece fails the rule exactly when one of its labels breaks it; with a left-to-right label that
// breaks it (a digit first), exactly when one of its labels is right-to-left and so makes the
// domain one the rule applies to.
constexpr std::string_view valid_rtl_label = ".xn--4db";  // the Hebrew letter alef
constexpr std::string_view broken_ltr_label = ".1";

const UIDNA* converter() {
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(checks, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

const UNormalizer2* mapping() {
  static const UNormalizer2* const normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* made = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return normalizer;
}

// Normalization puts a run of combining marks in order by inserting each one into place, in time
// the square of the run's length. A mark here is a code point that may join the one before it;
// one that the mapping drops (a soft hyphen, a variation selector) neither joins nor counts.
bool has_long_mark_run(std::string_view domain) {
  const UNormalizer2* normalizer = mapping();
  int run = 0;
  const auto size = static_cast<std::ptrdiff_t>(domain.size());
  for (std::ptrdiff_t i = 0; i < size;) {
    UChar32 c = 0;
    U8_NEXT(domain.data(), i, size, c);
    if (c < 0x80 || unorm2_hasBoundaryBefore(normalizer, c)) {
      run = 0;
      continue;
    }
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    if (unorm2_getRawDecomposition(normalizer, c, mapped, 8, &status) == 0) continue;
    if (++run > longest_mark_run) return true;
  }
  return false;
}

// The length of the label separator at `at` (".", or a full stop that the mapping makes one), or 0.
std::size_t separator_at(std::string_view domain, std::size_t at) {
  if (domain[at] == '.') return 1;
  const std::string_view rest = domain.substr(at);
  for (std::string_view stop : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {  // U+3002, U+FF0E, U+FF61
    if (rest.starts_with(stop)) return stop.size();
  }
  return 0;
}

// Calls `convert` with each piece of whole labels, in order, joined by "." (a label may be empty);
// stops at the first call that returns false, and then returns false.
template <class Convert>
bool for_each_piece(std::string_view domain, Convert convert) {
  std::string piece;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= domain.size();) {
    const std::size_t separator = at < domain.size() ? separator_at(domain, at) : 1;
    if (separator == 0) {
      ++at;
      continue;
    }
    piece += domain.substr(start, at - start);
    if (piece.size() >= piece_size || at == domain.size()) {
      if (!convert(std::string_view(piece))) return false;
      piece.clear();
    } else {
      piece += '.';
    }
    at += separator;
    start = at;
  }
  return true;
}

struct Converted {
  std::string ascii;
  std::uint32_t errors = 0;
};

// The piece followed by `label`, as ICU converts it; the ASCII form comes without the label.
Result<Converted> convert_with(std::string_view piece, std::string_view label) {
  const UIDNA* idna = converter();
  if (idna == nullptr) return fail("international domain names cannot be read");
  const std::string text = std::string(piece) + std::string(label);
  std::string ascii(text.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, text.data(), static_cast<std::int32_t>(text.size()), ascii.data(),
                               static_cast<std::int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      ascii.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || length < 0) break;
    ascii.resize(static_cast<std::size_t>(length));
    if (!ascii.ends_with(label)) break;
    ascii.resize(ascii.size() - label.size());
    return Converted{std::move(ascii), info.errors};
  }
  return fail("invalid international domain name");
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    std::string lowered(domain);
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
    if (!punycode) return lowered;
  }
  if (mapping() == nullptr) return fail("international domain names cannot be read");
  if (has_long_mark_run(domain)) {
    return fail("a domain name with more than " + std::to_string(longest_mark_run) + " combining marks in a row");
  }
  std::string ascii;
  bool first = true, right_to_left = false;
  const bool converted = for_each_piece(domain, [&](std::string_view piece) {
    Result<Converted> part = convert_with(piece, broken_ltr_label);
    if (!part || (part->errors & ~(not_judged | UIDNA_ERROR_BIDI)) != 0) return false;
    right_to_left = right_to_left || (part->errors & UIDNA_ERROR_BIDI) != 0;
    if (!first) ascii += '.';
    ascii += part->ascii;
    first = false;
    return true;
  });
  // In a domain with a right-to-left label, every label must keep the bidirectional rule.
  const bool bidi_kept = converted && (!right_to_left || for_each_piece(domain, [](std::string_view piece) {
                                         Result<Converted> part = convert_with(piece, valid_rtl_label);
                                         return part && (part->errors & UIDNA_ERROR_BIDI) == 0;
                                       }));
  if (!bidi_kept || ascii.empty()) return fail("invalid international domain name");
  return ascii;
}

}  // namespace vessmark
