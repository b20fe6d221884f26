#pragma once
// The credential store on the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret. Each password is one item of the default collection with the attributes `service` and
// `account`; the calls are synchronous, so callers use it from a worker thread or for short reads.
// Each call gives up after a time limit: a Secret Service that never answers, or an unlock prompt
// that nobody answers, must not hold the caller for ever.
#include <chrono>

#include "platform/credential_store.hpp"

namespace vessmark {

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds time_limit = std::chrono::minutes(2));

 private:
  Status store_password(const CredentialEntry& entry, std::string_view password) override;
  Result<std::string> load_password(const CredentialEntry& entry) override;
  Status remove_password(const CredentialEntry& entry) override;

  std::chrono::milliseconds time_limit_;
};

}  // namespace vessmark
