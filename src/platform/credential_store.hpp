#pragma once
// Passwords kept by the operating system's credential store, one per service and account. A password
// never goes into a file of ours. The rules that every store shares (the size limits, text checks
// and the error texts) live here, so each backend only talks to its store.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

class CredentialStore;

// One entry of a store: a service and an account that passed the store's limits. Only
// `CredentialStore::entry` makes one.
class CredentialEntry {
 public:
  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  friend class CredentialStore;
  CredentialEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  std::string service_;
  std::string account_;
};

class CredentialStore {
 public:
  // Limits of the stores we target, in their own units: UTF-8 bytes of the account, UTF-16 code
  // units of the password.
  static constexpr std::size_t max_account_bytes = 513;
  static constexpr std::size_t max_password_utf16_units = 1280;

  virtual ~CredentialStore() = default;

  // Any thread. The entry for a service and an account, checked against the limits; it reads and
  // writes nothing.
  Result<CredentialEntry> entry(std::string service, std::string account) const;
  // Any thread; blocks while the store answers (briefly, unless the store asks the user to unlock).
  // Stores the password, replacing an earlier one.
  Status set_password(const CredentialEntry& entry, std::string_view password);
  // Any thread; blocks like `set_password`. The stored password, or the store's no-entry text.
  Result<std::string> get_password(const CredentialEntry& entry);
  // Any thread; blocks like `set_password`. Removes the password, or fails with the no-entry text.
  Status delete_credential(const CredentialEntry& entry);

 private:
  // The backend's half: the entry has passed every check; the password holds valid UTF-8 text.
  // A lookup that finds nothing fails with `credential_no_entry_text`.
  virtual Status store_password(const CredentialEntry& entry, std::string_view password) = 0;
  virtual Result<std::string> load_password(const CredentialEntry& entry) = 0;
  virtual Status remove_password(const CredentialEntry& entry) = 0;
};

// The store's own texts.
inline constexpr std::string_view credential_no_entry_text = "No matching entry found in secure storage";
inline constexpr std::string_view credential_not_utf8_text = "Data is not UTF-8 encoded";
// "Platform secure storage failure: {}": the store failed; the detail is the store's own text.
std::string credential_failure_text(std::string_view detail);
// "Couldn't access platform secure storage: {}": no store could be reached at all.
std::string credential_no_access_text(std::string_view detail);

}  // namespace vessmark
