#include "core/idna.hpp"

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>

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

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a label of the domain begins with "xn--" in any case.
bool has_punycode_label(std::string_view domain) {
  constexpr std::string_view prefix = "xn--";
  for (std::string_view rest = domain;;) {
    const std::string_view label = rest.substr(0, rest.find('.'));
    const std::string_view start = label.substr(0, std::min(label.size(), prefix.size()));
    if (std::ranges::equal(start, prefix, {}, ascii_lower)) return true;
    if (label.size() == rest.size()) return false;
    rest.remove_prefix(label.size() + 1);
  }
}

// The buffers of one domain's conversion, reused from piece to piece: a domain costs a few of them
// in all, as large as its longest piece, not a few for every piece.
struct Scratch {
  std::string piece;  // a piece, with the known label after it while ICU converts it
  std::string ascii;  // ICU's output; its size only grows, the output is a view of its start
};

// The longest label that a conversion puts after a piece.
constexpr std::size_t known_label_room = std::max(valid_rtl_label.size(), broken_ltr_label.size());

// Calls `convert` with each piece of whole labels, in order, joined by "." (a label may be empty),
// made in `piece`; stops at the first call that returns false, and then returns false.
template <class Convert>
bool for_each_piece(std::string_view domain, std::string& piece, Convert convert) {
  piece.clear();
  std::size_t start = 0;
  for (std::size_t at = 0; at <= domain.size();) {
    const std::size_t separator = at < domain.size() ? separator_at(domain, at) : 1;
    if (separator == 0) {
      ++at;
      continue;
    }
    const std::string_view label = domain.substr(start, at - start);
    // With room for the known label too, a piece of one long label is not moved once more for it.
    piece.reserve(piece.size() + label.size() + 1 + known_label_room);
    piece += label;
    if (piece.size() >= piece_size || at == domain.size()) {
      if (!convert(piece)) return false;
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
  std::string_view ascii;  // in the scratch's output buffer, until the next conversion
  std::uint32_t errors = 0;
};

// The piece followed by `label`, as ICU converts it; the ASCII form comes without the label.
std::optional<Converted> convert_with(std::string& piece, std::string_view label, std::string& ascii) {
  const UIDNA* idna = converter();
  if (idna == nullptr) return std::nullopt;
  const std::size_t piece_size_alone = piece.size();
  piece += label;
  // Room for twice the piece fits all but pieces of many short labels beyond ASCII; one that does
  // not fit leaves room for twice its needs to the pieces after it.
  if (ascii.size() < 2 * piece.size() + 64) ascii.resize(2 * piece.size() + 64);
  std::optional<Converted> converted;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, piece.data(), static_cast<std::int32_t>(piece.size()), ascii.data(),
                               static_cast<std::int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      ascii.resize(2 * static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || length < 0) break;
    std::string_view written(ascii.data(), static_cast<std::size_t>(length));
    if (!written.ends_with(label)) break;
    written.remove_suffix(label.size());
    converted = Converted{written, info.errors};
    break;
  }
  piece.resize(piece_size_alone);
  return converted;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain && !has_punycode_label(domain)) {
    std::string lowered(domain);
    for (char& c : lowered) c = ascii_lower(c);
    return lowered;
  }
  if (mapping() == nullptr || converter() == nullptr) return fail("international domain names cannot be read");
  if (has_long_mark_run(domain)) {
    return fail("a domain name with more than " + std::to_string(longest_mark_run) + " combining marks in a row");
  }
  Scratch scratch;
  std::string ascii;
  bool first = true, right_to_left = false;
  const bool converted = for_each_piece(domain, scratch.piece, [&](std::string& piece) {
    const std::optional<Converted> part = convert_with(piece, broken_ltr_label, scratch.ascii);
    if (!part || (part->errors & ~(not_judged | UIDNA_ERROR_BIDI)) != 0) return false;
    right_to_left = right_to_left || (part->errors & UIDNA_ERROR_BIDI) != 0;
    if (first) {
      // The whole domain's ASCII form is about as much longer than the domain as the first piece's
      // is: the output is made in one block where the domain is alike throughout.
      const std::size_t expected = domain.size() * part->ascii.size() / std::max<std::size_t>(piece.size(), 1);
      ascii.reserve(expected + expected / 8 + 16);
    } else {
      ascii += '.';
    }
    ascii += part->ascii;
    first = false;
    return true;
  });
  // In a domain with a right-to-left label, every label must keep the bidirectional rule.
  const bool bidi_kept = converted && (!right_to_left || for_each_piece(domain, scratch.piece, [&](std::string& piece) {
                           const std::optional<Converted> part = convert_with(piece, valid_rtl_label, scratch.ascii);
                           return part && (part->errors & UIDNA_ERROR_BIDI) == 0;
                         }));
  if (!bidi_kept || ascii.empty()) return fail("invalid international domain name");
  return ascii;
}

}  // namespace vessmark
