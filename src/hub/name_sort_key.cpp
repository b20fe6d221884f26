#include "hub/name_sort_key.hpp"

#include <cwctype>
#include <locale.h>
#include <vector>

#include "core/utf8.hpp"

namespace vessmark {
namespace {

std::vector<char32_t> code_points(const std::string& valid_utf8) {
  std::vector<char32_t> codes;
  for (std::size_t i = 0; i < valid_utf8.size();) {
    const auto lead = static_cast<unsigned char>(valid_utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(valid_utf8[i + k]) & 0x3F);
    codes.push_back(code);
    i += length;
  }
  return codes;
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string name_sort_key(std::string_view name) {
  // The simple mappings come from the C.UTF-8 locale; the two mappings that the full table adds
  // for lower case (dotted capital I, and a capital sigma that ends a word) are applied here.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  auto is_letter = [](char32_t code) {
    return locale != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(code), locale);
  };
  const std::vector<char32_t> codes = code_points(decode_utf8_lossy(name));
  std::string key;
  key.reserve(name.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char32_t code = codes[i];
    if (code < 0x80) {
      key.push_back(static_cast<char>(code >= 'A' && code <= 'Z' ? code + 32 : code));
    } else if (code == 0x130) {
      append_utf8(key, U'i');
      append_utf8(key, 0x307);
    } else if (code == 0x3A3) {
      const bool after_letter = i > 0 && is_letter(codes[i - 1]);
      const bool before_letter = i + 1 < codes.size() && is_letter(codes[i + 1]);
      append_utf8(key, after_letter && !before_letter ? 0x3C2 : 0x3C3);
    } else if (locale != static_cast<locale_t>(0)) {
      append_utf8(key, static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale)));
    } else {
      append_utf8(key, code);
    }
  }
  return key;
}

}  // namespace vessmark
