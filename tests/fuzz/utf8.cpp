// The UTF-8 check against a reference that knows nothing of lead-byte ranges: a stretch of bytes
// may begin a character while some scalar value of the width its lead announces (not overlong, not
// a surrogate, at most U+10FFFF) still begins with those bits. check_utf8 must stop where the
// reference stops, with the same length of the maximal subpart (or none where the input ends
// inside a character that could still be valid), so its fast paths for ASCII words and for each
// width hold for every mix of them; decode_utf8_lossy gives valid UTF-8 that keeps valid input
// whole, and count_chars and cut_to_chars agree on it.
// Input: any bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace vessmark;

// The bytes the character led by `lead` takes by its bit pattern, or 0 for a byte that leads none.
std::size_t announced_width(unsigned char lead) {
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

// Whether the `count` bytes at `bytes` begin the encoding of some scalar value of the announced width.
bool could_begin(std::string_view bytes, std::size_t count) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t width = announced_width(lead);
  if (width == 0 || count > width) return false;
  std::uint32_t least = lead & (0x7Fu >> width);
  for (std::size_t i = 1; i < count; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return false;
    least = least << 6 | (next & 0x3Fu);
  }
  std::uint32_t most = least;
  for (std::size_t i = count; i < width; ++i) {
    least <<= 6;
    most = most << 6 | 0x3F;
  }
  const std::uint32_t smallest = width == 2 ? 0x80 : width == 3 ? 0x800 : 0x10000;
  const std::uint32_t largest = width == 2 ? 0x7FF : width == 3 ? 0xFFFF : 0x10FFFF;
  if (least < smallest) least = smallest;
  if (most > largest) most = largest;
  return least <= most && !(least >= 0xD800 && most <= 0xDFFF);
}

struct Reference {
  std::optional<Utf8Error> error;
  std::size_t chars = 0;  // characters before the error, or in all of a valid input
};

Reference reference_check(std::string_view bytes) {
  Reference found;
  std::size_t at = 0;
  while (at < bytes.size()) {
    ++found.chars;
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::string_view rest = bytes.substr(at);
    const std::size_t width = announced_width(static_cast<unsigned char>(rest[0]));
    std::size_t begun = 0;  // the longest stretch that could still begin a character
    while (begun < rest.size() && could_begin(rest, begun + 1)) ++begun;
    if (width != 0 && begun == width) {
      at += width;
      continue;
    }
    --found.chars;
    if (width != 0 && begun == rest.size()) {
      found.error = Utf8Error{at, std::nullopt};
    } else {
      found.error = Utf8Error{at, begun == 0 ? 1 : begun};
    }
    return found;
  }
  return found;
}

std::string describe(const std::optional<Utf8Error>& error) { return error ? error->text() : "valid"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Reference expected = reference_check(input);
  const auto error = check_utf8(input);
  fuzz::expect(describe(error) == describe(expected.error), "check_utf8 stops where the reference stops",
               describe(error) + " / " + describe(expected.error));
  fuzz::expect(is_valid_utf8(input) == !expected.error, "is_valid_utf8 agrees with check_utf8");

  const std::string repaired = decode_utf8_lossy(input);
  fuzz::expect(!reference_check(repaired).error, "decode_utf8_lossy gives valid UTF-8", repaired);
  if (!expected.error) {
    fuzz::expect(repaired == input, "decode_utf8_lossy keeps valid input whole");
    fuzz::expect(count_chars(input) == expected.chars, "count_chars counts the reference's characters");
    fuzz::expect(cut_to_chars(input, expected.chars) == input, "cut_to_chars to all characters keeps them all");
    if (expected.chars > 0) {
      const std::string shorter = cut_to_chars(input, expected.chars - 1);
      fuzz::expect(shorter.size() < input.size() && !check_utf8(shorter) && count_chars(shorter) == expected.chars - 1,
                   "cut_to_chars drops exactly the last character");
    }
    const std::string_view trimmed = trim_unicode_whitespace(input);
    fuzz::expect(!check_utf8(trimmed), "trimming valid UTF-8 leaves valid UTF-8");
  }
  return 0;
}
