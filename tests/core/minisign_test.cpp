/*
 * Checks verify_minisign_signature against real key pairs and signatures from the minisign_cli
 * fixture. Both the signature and the public key reach it as base64 of the whole minisign file
 * text. The helpers split that text into lines, swap one line, or change the decoded bytes of one
 * base64 line and encode them again, so each case breaks exactly one part. The tests cover which
 * signature kinds and white space are accepted, that every mismatch gives one message, and the
 * message that names each broken part.
 */
#include "core/minisign.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/base64.hpp"
#include "fixtures/minisign_cli.hpp"

namespace vessmark {
namespace {

using testing::MinisignKeyPair;

// Splits on '\n' with no empty last entry for a trailing newline: "a\nb\n" and "a\nb" both give
// {"a", "b"}, and empty text gives no lines. On the last line find returns npos, and substr then
// takes the rest.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Ends every line with '\n', so join(lines_of(text)) gives back any text that ends in a newline.
std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The file text with one line replaced.
std::string with_line(const std::string& file, size_t index, const std::string& line) {
  // at throws std::out_of_range when the file has no such line, which fails the test instead of
  // writing out of bounds.
  auto lines = lines_of(file);
  lines.at(index) = line;
  return join(lines);
}

// The file text with the binary payload of a base64 line changed by `change`.
template <class Change>
std::string with_payload(const std::string& file, size_t index, Change change) {
  // Dereferences the decoded result without a check, so the chosen line must already be valid
  // base64.
  std::string bytes = *decode_base64(lines_of(file).at(index));
  change(bytes);
  return with_line(file, index, base64_encode(bytes));
}

// Both key pairs are made once for the suite and shared by every test in it. other_key_ is an
// unrelated second pair that the mismatch cases use.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new MinisignKeyPair();
    other_key_ = new MinisignKeyPair();
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }
  // verify_minisign_signature takes the key as base64 of the whole public key file, not the file
  // text itself.
  static std::string key_text() { return base64_encode(key_->public_key_file()); }

  static inline MinisignKeyPair* key_ = nullptr;
  static inline MinisignKeyPair* other_key_ = nullptr;
  // Passing the length keeps the bytes after the embedded NUL, which the pointer-only constructor
  // would stop at.
  const std::string document_ = std::string("{\"revision\":\"r1\"}\n\x00\xFF binary tail", 33);
};

TEST_F(MinisignTest, AcceptsSignaturesOfTheKeyInEitherKindAndWrapping) {
  const std::string prehashed = base64_encode(key_->sign(document_));
  const std::string legacy = base64_encode(key_->sign(document_, true));
  ASSERT_EQ((*decode_base64(lines_of(*decode_base64(prehashed)).at(1))).substr(0, 2), "ED");
  ASSERT_EQ((*decode_base64(lines_of(*decode_base64(legacy)).at(1))).substr(0, 2), "Ed");
  // A trailing newline, and spaces or CRLF around the base64, must not change the result.
  const std::string accepted[] = {prehashed, legacy, prehashed + "\n", "  " + legacy + " \r\n "};
  for (const auto& signature : accepted) {
    EXPECT_EQ(verify_minisign_signature(document_, signature, key_text()), Status()) << signature;
  }
  // The key text itself may carry white space, and a key marked "ED" is the same key.
  const std::string marked = with_payload(key_->public_key_file(), 1, [](std::string& b) { b[1] = 'D'; });
  EXPECT_EQ(verify_minisign_signature(document_, prehashed, "\n" + base64_encode(marked) + "\n"), Status());
}

TEST_F(MinisignTest, AnyMismatchReadsTheSame) {
  const std::string signature_file = key_->sign(document_);
  std::string changed_document = document_;
  // Flipping the lowest bit of one byte is the smallest change the document can take.
  changed_document[5] ^= 0x01;
  const std::string changed_comment = with_line(signature_file, 2, "trusted comment: something else");
  // Byte 2 is the first byte after the two-byte tag, which begins the key id.
  const std::string other_key_id = with_payload(signature_file, 1, [](std::string& b) { b[2] ^= 0x01; });
  // Claiming the legacy kind for a prehashed signature must be reported as a mismatch, not as a
  // broken file.
  const std::string legacy_claimed = with_payload(signature_file, 1, [](std::string& b) { b[1] = 'd'; });

  struct Case {
    std::string document, signature_file, key_file;
  };
  const Case cases[] = {
      {changed_document, signature_file, key_->public_key_file()},
      {document_, signature_file, other_key_->public_key_file()},
      {document_, other_key_->sign(document_), key_->public_key_file()},
      {document_, changed_comment, key_->public_key_file()},
      {document_, other_key_id, key_->public_key_file()},
      {document_, legacy_claimed, key_->public_key_file()},
  };
  // All six cases expect one message, so the result never tells which part differed.
  for (const auto& c : cases) {
    EXPECT_EQ(verify_minisign_signature(c.document, base64_encode(c.signature_file), base64_encode(c.key_file)),
              fail("the signature doesn't match"))
        << c.signature_file;
  }
}

// Each message names the stage that failed: the outer base64, the UTF-8 text, or the public key
// file inside it.
TEST_F(MinisignTest, BrokenKeyTextsAreNamed) {
  const std::string signature = base64_encode(key_->sign(document_));
  const std::string& key_file = key_->public_key_file();
  const std::pair<std::string, std::string> cases[] = {
      {key_file, "bad base64: Invalid symbol 32, offset 9."},  // not wrapped in base64
      {base64_encode("\xFF" + key_file), "bad text: invalid utf-8 sequence of 1 bytes from index 0"},
      {base64_encode(lines_of(key_file).at(0)), "bad public key: Invalid encoding in minisign data"},
      {base64_encode(with_line(key_file, 1, "not base64!")), "bad public key: Invalid encoding in minisign data"},
      {base64_encode(with_payload(key_file, 1, [](std::string& b) { b.pop_back(); })),
       "bad public key: Invalid encoding in minisign data"},
      {base64_encode(with_payload(key_file, 1, [](std::string& b) { b[1] = 'x'; })),
       "bad public key: This signature algorithm is not supported by this implementation"},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(verify_minisign_signature(document_, signature, key), fail(expected)) << key;
  }
  // The key is read first: a broken key hides a broken signature.
  EXPECT_EQ(verify_minisign_signature(document_, "%%%", base64_encode("one line")),
            fail("bad public key: Invalid encoding in minisign data"));
}

// Here the key stays valid and each case breaks one thing in the signature: its outer base64, its
// line layout, a payload length, or its algorithm tag.
TEST_F(MinisignTest, BrokenSignatureTextsAreNamed) {
  const std::string file = key_->sign(document_);
  const std::pair<std::string, std::string> cases[] = {
      {file, "bad base64: Invalid symbol 32, offset 9."},  // the minisig text itself, not its base64 form
      {"c2ln", "bad signature: Invalid encoding in minisign data"},
      {base64_encode(with_line(file, 2, "a comment without its prefix")),
       "bad signature: Invalid encoding in minisign data"},
      {base64_encode(with_payload(file, 1, [](std::string& b) { b += '!'; })),
       "bad signature: Invalid encoding in minisign data"},
      {base64_encode(with_payload(file, 3, [](std::string& b) { b.pop_back(); })),
       "bad signature: Invalid encoding in minisign data"},
      {base64_encode(join({lines_of(file).at(0), lines_of(file).at(1), lines_of(file).at(2)})),
       "bad signature: Invalid encoding in minisign data"},
      {base64_encode(with_payload(file, 1, [](std::string& b) { b[0] = 'X'; })),
       "bad signature: This signature algorithm is not supported by this implementation"},
  };
  for (const auto& [signature, expected] : cases) {
    EXPECT_EQ(verify_minisign_signature(document_, signature, key_text()), fail(expected)) << signature;
  }
}

}  // namespace
}  // namespace vessmark
