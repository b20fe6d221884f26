#include "platform/credential_store.hpp"

#include <cstdint>
#include <optional>

namespace vessmark {
namespace {

// The number of UTF-16 code units that the text takes, or nothing when it is not valid UTF-8
// (overlong forms, surrogates and code points past U+10FFFF included).
std::optional<std::size_t> utf16_units(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return std::nullopt;
      code = (code << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return std::nullopt;
    units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

std::string too_long_text(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

// Service and account travel to the store as C strings on a text protocol: a NUL would silently cut
// the name short and reach another entry, and bytes that are not UTF-8 are refused by the protocol.
Status check_attribute(std::string_view name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return fail("Attribute " + std::string(name) + " is invalid: it contains a NUL character");
  }
  if (!utf16_units(value)) {
    return fail("Attribute " + std::string(name) + " is invalid: it is not UTF-8 text");
  }
  return {};
}

}  // namespace

std::string credential_failure_text(std::string_view detail) {
  return "Platform secure storage failure: " + std::string(detail);
}

std::string credential_no_access_text(std::string_view detail) {
  return "Couldn't access platform secure storage: " + std::string(detail);
}

Result<CredentialEntry> CredentialStore::entry(std::string service, std::string account) const {
  if (account.size() > max_account_bytes) return fail(too_long_text("user", max_account_bytes));
  if (auto checked = check_attribute("service", service); !checked) return std::unexpected(checked.error());
  if (auto checked = check_attribute("user", account); !checked) return std::unexpected(checked.error());
  return CredentialEntry(std::move(service), std::move(account));
}

Status CredentialStore::set_password(const CredentialEntry& entry, std::string_view password) {
  const auto units = utf16_units(password);
  if (!units) return fail(std::string(credential_not_utf8_text));
  if (*units > max_password_utf16_units) {
    return fail(too_long_text("password encoded as UTF-16", max_password_utf16_units * 2));
  }
  return store_password(entry, password);
}

Result<std::string> CredentialStore::get_password(const CredentialEntry& entry) {
  auto password = load_password(entry);
  if (password && !utf16_units(*password)) return fail(std::string(credential_not_utf8_text));
  return password;
}

Status CredentialStore::delete_credential(const CredentialEntry& entry) { return remove_password(entry); }

}  // namespace vessmark
