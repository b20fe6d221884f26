#include "hub/name_sort_key.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/utf8.hpp"

namespace vessmark {

std::string name_sort_key(std::string_view name) {
  // ICU applies the whole of Unicode's lower-case mapping, its context rules included: a capital
  // sigma becomes final sigma only at the end of a word, and case-ignorable characters between it
  // and its neighbours (an apostrophe, a combining accent) do not count as the word's end.
  const std::string valid = decode_utf8_lossy(name);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  text.toLower(icu::Locale::getRoot());
  std::string key;
  key.reserve(valid.size());
  text.toUTF8String(key);
  return key;
}

}  // namespace vessmark
