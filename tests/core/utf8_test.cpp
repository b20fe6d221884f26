#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

struct CheckCase {
  std::string bytes;
  std::string expected;  // empty: valid
};

TEST(CheckUtf8, FindsTheMaximalBadSubpart) {
  const std::string ascii_run(37, 'a');  // long enough to go through the eight-byte fast path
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
      {"x\xE2\x82Y", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98Z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {ascii_run + "\xC3\xA9" + ascii_run + "\xBF", "invalid utf-8 sequence of 1 bytes from index 76"},
  };
  for (const auto& c : cases) {
    const auto error = check_utf8(c.bytes);
    EXPECT_EQ(error ? error->text() : "", c.expected) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.expected.empty()) << c.bytes;
  }
}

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
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80" "b";  // a é 😀 b
  EXPECT_EQ(count_chars(text), 4u);
  EXPECT_EQ(cut_to_chars(text, 0), "");
  EXPECT_EQ(cut_to_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(cut_to_chars(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_to_chars(text, 99), text);
}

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
