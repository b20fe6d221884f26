/*
 * Keeps passwords in memory under their service and account pair, each call under one mutex. A
 * failure text from fail_with makes store, load and remove fail with it until nothing is passed;
 * size still answers.
 */
#include "platform/memory_credential_store.hpp"

namespace vessmark {

void MemoryCredentialStore::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return passwords_.size();
}

Status MemoryCredentialStore::store_password(const CredentialEntry& entry, std::string_view password) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  // Storing again for the same pair replaces the earlier password.
  passwords_[{entry.service(), entry.account()}] = std::string(password);
  return {};
}

Result<std::string> MemoryCredentialStore::load_password(const CredentialEntry& entry) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  const auto found = passwords_.find({entry.service(), entry.account()});
  if (found == passwords_.end()) return fail(std::string(credential_no_entry_text));
  return found->second;
}

Status MemoryCredentialStore::remove_password(const CredentialEntry& entry) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  // Zero erased means the pair was never stored, so removal fails with the no-entry text.
  if (passwords_.erase({entry.service(), entry.account()}) == 0) {
    return fail(std::string(credential_no_entry_text));
  }
  return {};
}

}  // namespace vessmark
