/*
 * Checks that base64_encode and decode_base64 undo each other for inputs of every length modulo
 * three, and that decode_base64_text accepts only canonical base64 whose decoded bytes are valid
 * UTF-8, failing with the exact messages listed.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(Base64, EncodesAndDecodesEveryTailLength) {
  // "f", "fo" and "foo" cover the three tail lengths: one byte gives two symbols and "==", two
  // bytes give one "=", three bytes give none; the last input is built with an explicit length so
  // its zero byte is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
}

TEST(DecodeBase64Text, TrimsWhiteSpaceAndRequiresCanonicalUtf8) {
  struct Case {
    std::string text;
    // Each case names either the decoded text or the exact failure, so a changed message fails the
    // test as a wrong result would.
    Result<std::string> expected;
  };
  // The symbol numbers in the messages are the byte's character code (32 a space, 45 "-", 61 "=",
  // 108 "l", 66 "B").
  const Case cases[] = {
      {" aGk=\r\n", "hi"},
      {"\xE3\x80\x80" "aGk=" "\xC2\xA0", "hi"},  // Unicode white space around it
      {"aG k=", fail("bad base64: Invalid symbol 32, offset 2.")},
      {"aGk-", fail("bad base64: Invalid symbol 45, offset 3.")},
      {"aG=k", fail("bad base64: Invalid symbol 61, offset 2.")},  // "=" in the middle
      {"aGkhZ", fail("bad base64: Invalid input length: 5")},
      {"aGkhZ===", fail("bad base64: Invalid input length: 8")},
      {"aGk", fail("bad base64: Invalid padding")},   // padding left out
      {"aA=", fail("bad base64: Invalid padding")},   // too little
      {"aGk==", fail("bad base64: Invalid padding")},  // too much
      {"aGk====", fail("bad base64: Invalid padding")},
      {"aGl=", fail("bad base64: Invalid last symbol 108, offset 2.")},  // leftover bits set
      {"aB==", fail("bad base64: Invalid last symbol 66, offset 1.")},
      {"/w==", fail("bad text: invalid utf-8 sequence of 1 bytes from index 0")},
      {"aGnDqcA=", fail("bad text: invalid utf-8 sequence of 1 bytes from index 4")},  // "hié" then 0xC0
      {"aGnigg==", fail("bad text: incomplete utf-8 byte sequence from index 2")},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vessmark
