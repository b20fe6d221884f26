#include "updater/updater_pubkey.hpp"

#include "core/utf8.hpp"

namespace vessmark {

std::optional<std::string> read_updater_pubkey(const AppContext& context) {
  const auto entry = context.plugins.find("updater");
  if (entry == context.plugins.end() || !entry->second.is_object()) return std::nullopt;
  const auto pubkey = entry->second.find("pubkey");
  if (pubkey == entry->second.end() || !pubkey->is_string()) return std::nullopt;
  const auto& text = pubkey->get_ref<const std::string&>();
  if (trim_unicode_whitespace(text).empty()) return std::nullopt;
  // The untrimmed text: the signature check does its own trimming.
  return text;
}

}  // namespace vessmark
