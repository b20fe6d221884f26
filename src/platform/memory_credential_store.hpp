#pragma once
// A credential store held in memory, for tests of the code that keeps passwords. It applies the same
// limits and texts as the real stores; `fail_with` makes every later call fail like an unreachable
// store.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace vessmark {

class MemoryCredentialStore final : public CredentialStore {
 public:
  // Any thread. From now on every set, get and delete fails with this text (nothing: works again).
  void fail_with(std::optional<std::string> text);
  // Any thread. How many passwords are stored.
  std::size_t size() const;

 private:
  Status store_password(const CredentialEntry& entry, std::string_view password) override;
  Result<std::string> load_password(const CredentialEntry& entry) override;
  Status remove_password(const CredentialEntry& entry) override;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> passwords_;
  std::optional<std::string> failure_;
};

}  // namespace vessmark
