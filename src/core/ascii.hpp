#pragma once
// Letters in lower case for the texts of protocols that compare without case (schemes, header and
// host names, hexadecimal digits, switches): only the ASCII letters change, whatever the locale, and
// every other byte (a UTF-8 sequence's too) stays as it is.
#include <string>
#include <string_view>

namespace vessmark {

constexpr char to_ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = to_ascii_lower(c);
  return lowered;
}

}  // namespace vessmark
