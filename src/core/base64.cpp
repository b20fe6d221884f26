#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include "core/utf8.hpp"

namespace vessmark {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t not_a_symbol = 0xFF;

constexpr std::array<uint8_t, 256> make_values() {
  std::array<uint8_t, 256> values{};
  values.fill(not_a_symbol);
  for (uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
  return values;
}
constexpr std::array<uint8_t, 256> symbol_values = make_values();

std::string symbol_error(const char* kind, unsigned char byte, size_t offset) {
  return std::string(kind) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t left = bytes.size() - at;
    uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(left > 1 ? alphabet[(group >> 6) & 0x3F] : '=');
    out.push_back(left > 2 ? alphabet[group & 0x3F] : '=');
  }
  return out;
}

// Which error applies, checked in this order so that one input always gets the same message:
// 1. the first byte before the trailing run of "=" that is not an alphabet symbol (an "=" in the
//    middle included): "Invalid symbol {byte}, offset {offset}.";
// 2. a symbol count that leaves one lone symbol in the last group (it cannot hold a whole byte):
//    "Invalid input length: {length of the whole input}";
// 3. a trailing "=" run of another length than the last group needs (none included):
//    "Invalid padding";
// 4. bits of the last symbol that no decoded byte uses are not zero:
//    "Invalid last symbol {byte}, offset {offset}.".
Result<std::string> decode_base64(std::string_view text) {
  size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  for (size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (symbol_values[byte] == not_a_symbol) return fail(symbol_error("Invalid symbol ", byte, i));
  }
  const size_t tail = symbols % 4;
  if (tail == 1) return fail("Invalid input length: " + std::to_string(text.size()));
  const size_t padding_needed = tail == 0 ? 0 : 4 - tail;
  if (text.size() - symbols != padding_needed) return fail("Invalid padding");

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | symbol_values[static_cast<unsigned char>(text[i])];
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    return fail(symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[symbols - 1]), symbols - 1));
  }
  return out;
}

Result<std::string> decode_base64_text(std::string_view text) {
  auto decoded = decode_base64(trim_unicode_whitespace(text));
  if (!decoded) return fail("bad base64: " + decoded.error());
  if (const auto error = check_utf8(*decoded)) return fail("bad text: " + error->text());
  return decoded;
}

}  // namespace vessmark
