#include "platform/credential_store.hpp"

#include "core/utf8.hpp"

namespace vessmark {
namespace {

// The number of UTF-16 code units that valid UTF-8 takes: one per character, two for those past
// U+FFFF (the ones with a four-byte lead).
std::size_t utf16_units(std::string_view valid_utf8) {
  std::size_t units = 0;
  for (const char byte : valid_utf8) {
    const auto value = static_cast<unsigned char>(byte);
    if ((value & 0xC0u) != 0x80u) units += value >= 0xF0u ? 2 : 1;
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
  if (!is_valid_utf8(value)) {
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
  if (!is_valid_utf8(password)) return fail(std::string(credential_not_utf8_text));
  if (utf16_units(password) > max_password_utf16_units) {
    return fail(too_long_text("password encoded as UTF-16", max_password_utf16_units * 2));
  }
  return store_password(entry, password);
}

Result<std::string> CredentialStore::get_password(const CredentialEntry& entry) {
  auto password = load_password(entry);
  if (password && !is_valid_utf8(*password)) return fail(std::string(credential_not_utf8_text));
  return password;
}

Status CredentialStore::delete_credential(const CredentialEntry& entry) { return remove_password(entry); }

}  // namespace vessmark
