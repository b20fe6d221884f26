#pragma once
// Letters in lower case for the texts of protocols that compare without case (schemes, header and
// host names, hexadecimal digits, switches): only the ASCII letters change, whatever the locale, and
// every other byte (a UTF-8 sequence's too) stays as it is.
#include <cstddef>
#include <string>
#include <string_view>

namespace vessmark {

constexpr char to_ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = to_ascii_lower(c);
  return lowered;
}

// Whether two texts are the same but for the letter case of their ASCII letters.
constexpr bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace vessmark
