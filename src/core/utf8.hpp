#pragma once
// UTF-8 checks and helpers. Error positions and lengths follow the "maximal subpart" rule, so the
// texts users see name exactly the bytes that could not start or continue a character.
// Every function here is pure and may be called from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vessmark {

struct Utf8Error {
  size_t valid_up_to = 0;               // bytes before this index form valid UTF-8
  std::optional<size_t> error_len;      // bytes of the bad sequence; none when the input ended mid-sequence
  // "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}"
  std::string text() const;
};

std::optional<Utf8Error> check_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Replaces each invalid sequence (maximal subpart) with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The first n Unicode scalar values of valid UTF-8 (all of it when it is shorter).
std::string cut_to_chars(std::string_view valid_utf8, size_t n);
size_t count_chars(std::string_view valid_utf8);

// Drops characters of the Unicode White_Space set from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vessmark
