#pragma once
// The reference the domain conversion is checked against, by its unit test and its fuzz target.
#include <unicode/uidna.h>

#include <cstdint>
#include <string>

#include "core/result.hpp"

namespace vessmark::fuzz {

// One ICU call over the whole domain, with the same checks as the conversion and the same errors left
// unjudged: it takes time the square of its labels but is plainly right.
inline Result<std::string> whole_domain_to_ascii(const std::string& domain) {
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &status);
  }();
  constexpr std::uint32_t not_judged = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string ascii(domain.size() * 4 + 64, '\0');
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto convert = [&] {
    return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), ascii.data(),
                                  static_cast<std::int32_t>(ascii.size()), &info, &status);
  };
  std::int32_t length = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    ascii.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = convert();
  }
  if (U_FAILURE(status) || (info.errors & ~not_judged) != 0 || length <= 0) return fail("refused");
  ascii.resize(static_cast<std::size_t>(length));
  return ascii;
}

}  // namespace vessmark::fuzz
