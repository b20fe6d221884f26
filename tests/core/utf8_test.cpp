/*
 * Tests the UTF-8 helpers in core/utf8.hpp against fixed case tables and one exhaustive sweep.
 * check_utf8 and is_valid_utf8 must agree on every table case, with the error text naming the
 * length and start of the maximal bad subpart. A local encoder builds reference encodings, and
 * every three-byte string is compared against them. Lossy decoding, character counting and
 * cutting, and white-space trimming each have their own table.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vessmark {
namespace {

// One validation case: the input bytes and the exact error text check_utf8 must report for them.
struct CheckCase {
  std::string bytes;
  std::string expected;  // empty: valid
};

TEST(CheckUtf8, FindsTheMaximalBadSubpart) {
  const std::string ascii_run(37, 'a');  // long enough to go through the eight-byte fast path
  // Overlong, surrogate and out-of-range leads report one byte because their second byte already
  // falls outside the range allowed after that lead. A valid prefix cut by a foreign byte reports
  // the whole prefix, so F0 9F then Z gives 2. In the last case, 37 + 2 + 37 puts the stray 0xBF
  // at index 76.
  const CheckCase cases[] = {
      {"", ""},
      {"plain ascii", ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", ""},  // é € 😀 U+10FFFF
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong NUL
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong three-byte
      {"\xF0\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong four-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate D800
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x8F\xBF\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong U+FFFF
      {"\xF0\x9FZ\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xE2\x82Y", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98Z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {ascii_run + "\xC3\xA9" + ascii_run + "\xBF", "invalid utf-8 sequence of 1 bytes from index 76"},
  };
  for (const auto& c : cases) {
    const auto error = check_utf8(c.bytes);
    // A missing error is compared as the empty string, so valid inputs need no separate branch.
    EXPECT_EQ(error ? error->text() : "", c.expected) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.expected.empty()) << c.bytes;
  }
}

// Plain UTF-8 encoding by code point range, with no check for surrogates or values past U+10FFFF,
// so callers choose the ranges. For example, 0xE9 gives 0xC0|3 and 0x80|0x29, which is C3 A9.
std::string encode(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Every string of up to three bytes is valid exactly when it is the encoding of scalar values;
// every four-byte scalar encoding is valid. This covers the fast path and the error path alike.
TEST(CheckUtf8, AgreesWithTheEncodingOfEveryScalarValue) {
  // A bitmap indexed by three bytes read as a big-endian 24-bit number; true marks a string that
  // must be valid, and every other entry must be refused.
  std::vector<bool> valid_three(1 << 24);
  for (uint32_t c = 0x800; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string bytes = encode(c);
    valid_three[static_cast<unsigned char>(bytes[0]) << 16 | static_cast<unsigned char>(bytes[1]) << 8 |
                static_cast<unsigned char>(bytes[2])] = true;
  }
  // The remaining valid three-byte strings combine smaller characters: ASCII then a two-byte
  // character, the reverse, or three ASCII bytes.
  for (uint32_t c = 0; c < 0x80; ++c) {
    for (uint32_t d = 0x80; d < 0x800; ++d) {
      const std::string bytes = encode(c) + encode(d);
      valid_three[static_cast<unsigned char>(bytes[0]) << 16 | static_cast<unsigned char>(bytes[1]) << 8 |
                  static_cast<unsigned char>(bytes[2])] = true;
      const std::string swapped = encode(d) + encode(c);
      valid_three[static_cast<unsigned char>(swapped[0]) << 16 | static_cast<unsigned char>(swapped[1]) << 8 |
                  static_cast<unsigned char>(swapped[2])] = true;
    }
    for (uint32_t d = 0; d < 0x80; ++d) {
      for (uint32_t e = 0; e < 0x80; ++e) valid_three[c << 16 | d << 8 | e] = true;
    }
  }
  size_t disagreements = 0;
  // All 2^24 strings are tried, and mismatches are counted so that one expectation reports them.
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    const char bytes[] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    if (is_valid_utf8(std::string_view(bytes, 3)) != valid_three[v]) ++disagreements;
  }
  EXPECT_EQ(disagreements, 0u);
  // Four-byte strings are not enumerated; only each supplementary scalar's encoding is checked as
  // valid.
  for (uint32_t c = 0x10000; c <= 0x10FFFF; ++c) {
    if (!is_valid_utf8(encode(c))) ADD_FAILURE() << "U+" << std::hex << c;
  }
}

// Each maximal bad subpart becomes one EF BF BD. After E0 a 0x80 is out of range, so the lead and
// the continuation are separate subparts. After ED an A0 is out of range too, so ED A0 80 gives
// three replacements.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"fine \xC3\xA9", "fine \xC3\xA9"},
      {"a\xF0\x9F\x98" "Ab\xFF", "a\xEF\xBF\xBD" "Ab\xEF\xBF\xBD"},
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: lead and continuation each replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xE2\x82", "end\xEF\xBF\xBD"},  // a cut-off character is one replacement
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(decode_utf8_lossy(bytes), expected) << bytes;
}

TEST(CutToChars, CountsCharactersNotBytes) {
  // Eight bytes hold four characters. Cutting to 3 keeps the whole four-byte emoji, and a count
  // past the end returns the text unchanged.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80" "b";  // a é 😀 b
  EXPECT_EQ(count_chars(text), 4u);
  EXPECT_EQ(cut_to_chars(text, 0), "");
  EXPECT_EQ(cut_to_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(cut_to_chars(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_to_chars(text, 99), text);
}

// An invalid byte such as 0xFF is not white space, so only the spaces around it are trimmed.
TEST(TrimUnicodeWhitespace, TrimsTheWhiteSpaceSetOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  \t\r\nkey\n", "key"},
      {"\xE3\x80\x80\xC2\xA0" "a b" "\xC2\x85\xE2\x80\xA8", "a b"},  // U+3000 U+00A0 ... U+0085 U+2028
      {"\xE2\x80\x8B" "x" "\xE2\x80\x8B", "\xE2\x80\x8B" "x" "\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},  // nor is a byte order mark
      {" \xFF ", "\xFF"},
      {" \t ", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(trim_unicode_whitespace(text), expected) << text;
}

}  // namespace
}  // namespace vessmark
