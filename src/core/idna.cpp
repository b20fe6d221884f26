#include "core/idna.hpp"

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/ascii.hpp"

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


// Whether a label of the domain begins with "xn--" in any case.
bool has_punycode_label(std::string_view domain) {
  constexpr std::string_view prefix = "xn--";
  for (std::string_view rest = domain;;) {
    const std::string_view label = rest.substr(0, rest.find('.'));
    const std::string_view start = label.substr(0, std::min(label.size(), prefix.size()));
    if (std::ranges::equal(start, prefix, {}, to_ascii_lower)) return true;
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

// Calls `convert(piece, end, last)` with each piece of whole labels, in order, joined by "." (a
// label may be empty), made in `piece`; `end` is where the piece ends in the domain and `last`
// tells the final piece. Stops at the first call that returns false, and then returns false.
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
      if (!convert(piece, at, at == domain.size())) return false;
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

// Room for ICU's output of `size` bytes and some to spare: twice the size for the small pieces of
// short labels, whose output may grow most, but not for a piece of one long label.
std::size_t room_for(std::size_t size) { return size + std::min<std::size_t>(size, 4096) + 64; }

// The piece followed by `label`, as ICU converts it; the ASCII form comes without the label. A piece
// with one of the `refusing` errors comes with its errors alone when its form would not fit in the
// buffer: a piece that is refused anyway is not given room.
std::optional<Converted> convert_with(std::string& piece, std::string_view label, std::string& ascii,
                                      std::uint32_t refusing) {
  const UIDNA* idna = converter();
  if (idna == nullptr) return std::nullopt;
  const std::size_t piece_size_alone = piece.size();
  piece += label;
  if (ascii.size() < room_for(piece.size())) ascii.resize(room_for(piece.size()));
  std::optional<Converted> converted;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, piece.data(), static_cast<std::int32_t>(piece.size()), ascii.data(),
                               static_cast<std::int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      if ((info.errors & refusing) != 0) {
        converted = Converted{{}, info.errors};
        break;
      }
      ascii.resize(room_for(static_cast<std::size_t>(length)));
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

// The errors that refuse a domain in any case, and the bidirectional one, which refuses a domain
// with a right-to-left label.
constexpr std::uint32_t refused = ~(not_judged | UIDNA_ERROR_BIDI);
constexpr std::uint32_t broken_bidi = UIDNA_ERROR_BIDI;

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) { return domain_to_ascii(domain, AsciiJudge()); }

Result<std::string> domain_to_ascii(std::string_view domain, const AsciiJudge& judge) {
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain && !has_punycode_label(domain)) {
    std::string lowered(domain);
    for (char& c : lowered) c = to_ascii_lower(c);
    if (std::optional<std::string> reason = judge ? judge(lowered, true) : std::nullopt) {
      return fail(std::move(*reason));
    }
    return lowered;
  }
  if (mapping() == nullptr || converter() == nullptr) return fail("international domain names cannot be read");
  if (has_long_mark_run(domain)) {
    return fail("a domain name with more than " + std::to_string(longest_mark_run) + " combining marks in a row");
  }
  const auto invalid = [] { return fail("invalid international domain name"); };
  Scratch scratch;
  // The form is written while it fits in the block made for it after the first piece; one that
  // outgrows it (its first piece grew less than the rest) is written again once it is judged whole.
  std::string ascii;
  bool writing = true, first = true;
  std::size_t form_size = 0;
  std::optional<std::string> judged;
  // In a domain with a right-to-left label every label must keep the bidirectional rule: from the
  // first piece with one on, each piece is judged as it is converted, and the pieces before it
  // (up to `unjudged_end`) once more at the end.
  bool right_to_left = false;
  std::size_t piece_start = 0, unjudged_end = 0;
  const bool converted = for_each_piece(domain, scratch.piece, [&](std::string& piece, std::size_t end, bool last) {
    std::optional<Converted> part;
    if (!right_to_left) {
      part = convert_with(piece, broken_ltr_label, scratch.ascii, refused);
      if (!part || (part->errors & refused) != 0) return false;
      if ((part->errors & UIDNA_ERROR_BIDI) != 0) {
        right_to_left = true;
        unjudged_end = piece_start;
      }
    }
    if (right_to_left) {
      // With a valid right-to-left label after it a piece's labels convert as they do with any
      // other, and the rule is judged on each of them.
      part = convert_with(piece, valid_rtl_label, scratch.ascii, refused | broken_bidi);
      if (!part || (part->errors & (refused | broken_bidi)) != 0) return false;
    }
    const std::size_t added = (first ? 0 : 1) + part->ascii.size();
    if (first) {
      // A domain of one piece is written in a block of its form's size. A longer one's form is
      // about as much longer than the domain as the first piece's is, where the domain is alike
      // throughout, but a domain refused late (at its last label, after labels that grow unlike
      // the rest) has cost its block by then: the block is never longer than the domain, and a
      // form that outgrows it is written again once the domain is judged whole. A refused domain
      // then costs no more than an accepted one.
      const std::size_t expected = domain.size() * part->ascii.size() / std::max<std::size_t>(piece.size(), 1);
      ascii.reserve(last ? part->ascii.size() : std::min(expected + expected / 8 + 16, domain.size() + 64));
    }
    if (judge && !judged) judged = judge(part->ascii, last);
    if (writing && (judged || ascii.size() + added > ascii.capacity())) {
      writing = false;
      ascii = std::string();
    }
    if (writing) {
      if (!first) ascii += '.';
      ascii += part->ascii;
    }
    form_size += added;
    first = false;
    piece_start = end;
    return true;
  });
  if (!converted) return invalid();
  if (right_to_left && unjudged_end > 0 &&
      !for_each_piece(domain.substr(0, unjudged_end), scratch.piece, [&](std::string& piece, std::size_t, bool) {
        const std::optional<Converted> part = convert_with(piece, valid_rtl_label, scratch.ascii, broken_bidi);
        return part && (part->errors & broken_bidi) == 0;
      })) {
    return invalid();
  }
  if (judged) return fail(std::move(*judged));
  if (!writing) {
    ascii.reserve(form_size);
    first = true;
    const bool written = for_each_piece(domain, scratch.piece, [&](std::string& piece, std::size_t, bool) {
      const std::optional<Converted> part = convert_with(piece, broken_ltr_label, scratch.ascii, 0);
      if (!part) return false;
      if (!first) ascii += '.';
      ascii += part->ascii;
      first = false;
      return true;
    });
    if (!written) return invalid();
  }
  if (ascii.empty()) return invalid();
  return ascii;
}

}  // namespace vessmark
