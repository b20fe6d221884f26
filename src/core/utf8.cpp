#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vessmark {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes a character led by `lead` (0xC2-0xF4) takes.
size_t width_of(unsigned char lead) { return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The range the second byte of a character led by `lead` (0xC2-0xF4) falls in: narrower than a
// continuation byte's after the leads that could otherwise write an overlong form (0xE0, 0xF0), a
// surrogate (0xED) or a value past U+10FFFF (0xF4).
struct ByteRange {
  unsigned char low;
  unsigned char high;
};
ByteRange second_byte_range(unsigned char lead) {
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  return {low, high};
}

// The error for the invalid sequence at `at` (a byte that check_utf8 refused): the length of
// its maximal subpart, or none when the input ends inside a sequence that could still be valid.
std::optional<size_t> error_len_at(std::string_view bytes, size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0xC2 || lead > 0xF4) return 1;
  const size_t width = width_of(lead);
  const ByteRange second = second_byte_range(lead);
  for (size_t k = 1; k < width; ++k) {
    if (at + k >= bytes.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    const bool fits = k == 1 ? (next >= second.low && next <= second.high) : is_continuation(next);
    if (!fits) return k;
  }
  return 1;  // not reached for a refused sequence
}

// Skips ASCII eight bytes at a time: whole files run through the validator.
size_t skip_ascii(std::string_view bytes, size_t at) {
  constexpr uint64_t high_bits = 0x8080808080808080ULL;
  while (at + 8 <= bytes.size()) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    if (word & high_bits) break;
    at += 8;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

uint32_t decode_at(std::string_view bytes, size_t at, size_t length) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (length == 1) return lead;
  uint32_t value = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(bytes[at + k]) & 0x3F);
  return value;
}

// Length of the character that starts at `at`, or 0 when no valid one does.
size_t char_length(std::string_view bytes, size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  const size_t width = width_of(lead);
  return width <= bytes.size() - at && !check_utf8(bytes.substr(at, width)) ? width : 0;
}

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string Utf8Error::text() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

// Whole files and every text a page or a peer sends run through here, much of it in scripts other
// than Latin: ASCII goes eight bytes at a time, and every other character is checked where it
// stands, the rules of its width written out (a length handed back by a helper and tested again ran
// text of mixed widths at about two thirds of this speed). error_len_at then says what was wrong.
std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t at = 0;
  while (at < size) {
    const unsigned char lead = data[at];
    if (lead < 0x80) {
      at = skip_ascii(bytes, at + 1);
      continue;
    }
    const size_t left = size - at;
    if (lead < 0xE0) {
      if (lead < 0xC2 || left < 2 || !is_continuation(data[at + 1])) return Utf8Error{at, error_len_at(bytes, at)};
      at += 2;
    } else if (lead < 0xF0) {
      const ByteRange second = second_byte_range(lead);
      if (left < 3 || data[at + 1] < second.low || data[at + 1] > second.high || !is_continuation(data[at + 2])) {
        return Utf8Error{at, error_len_at(bytes, at)};
      }
      at += 3;
    } else {
      const ByteRange second = second_byte_range(lead);
      if (lead > 0xF4 || left < 4 || data[at + 1] < second.low || data[at + 1] > second.high ||
          !is_continuation(data[at + 2]) || !is_continuation(data[at + 3])) {
        return Utf8Error{at, error_len_at(bytes, at)};
      }
      at += 4;
    }
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !check_utf8(bytes); }

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto error = check_utf8(bytes);
    if (!error) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, error->valid_up_to));
    out.append("\xEF\xBF\xBD");
    // An incomplete sequence can only sit at the very end.
    bytes.remove_prefix(error->error_len ? error->valid_up_to + *error->error_len : bytes.size());
  }
  return out;
}

std::string cut_to_chars(std::string_view valid_utf8, size_t n) {
  size_t at = 0;
  for (size_t count = 0; count < n && at < valid_utf8.size(); ++count) {
    ++at;
    while (at < valid_utf8.size() && is_continuation(static_cast<unsigned char>(valid_utf8[at]))) ++at;
  }
  return std::string(valid_utf8.substr(0, at));
}

size_t count_chars(std::string_view valid_utf8) {
  size_t count = 0;
  for (const char byte : valid_utf8) {
    if (!is_continuation(static_cast<unsigned char>(byte))) ++count;
  }
  return count;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const size_t length = char_length(text, 0);
    if (length == 0 || !is_white_space(decode_at(text, 0, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back over at most three continuation bytes to the start of the last character.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const size_t length = char_length(text, start);
    if (length != text.size() - start || !is_white_space(decode_at(text, start, length))) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace vessmark
