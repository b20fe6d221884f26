#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vessmark {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The error for the invalid sequence at `at` (a byte that valid_length refused): the length of
// its maximal subpart, or none when the input ends inside a sequence that could still be valid.
// The allowed range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
std::optional<size_t> error_len_at(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
  const unsigned char lead = byte(0);
  size_t width = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  for (size_t k = 1; k < width; ++k) {
    if (at + k >= bytes.size()) return std::nullopt;
    const unsigned char next = byte(k);
    const bool fits = k == 1 ? (next >= low && next <= high) : is_continuation(next);
    if (!fits) return k;
  }
  return 1;  // not reached for a refused sequence
}

// The length of the valid character at `p` (a non-ASCII byte), or 0 (then error_len_at says why).
// The same rules as error_len_at, written for speed: the check runs over whole files.
inline size_t valid_length(const unsigned char* p, size_t left) {
  const unsigned char lead = p[0];
  const auto cont = is_continuation;
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && cont(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return p[1] >= low && p[1] <= high && cont(p[2]) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= low && p[1] <= high && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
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
  if (static_cast<unsigned char>(bytes[at]) < 0x80) return 1;
  return valid_length(reinterpret_cast<const unsigned char*>(bytes.data()) + at, bytes.size() - at);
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

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t at = 0;
  while (at < bytes.size()) {
    if (data[at] < 0x80) {
      at = skip_ascii(bytes, at);
      continue;
    }
    const size_t length = valid_length(data + at, bytes.size() - at);
    if (length == 0) return Utf8Error{at, error_len_at(bytes, at)};
    at += length;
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
