#pragma once
// A saved game account, as the page hands it to `launch_game` (and later `save_profile`), and the
// password kept for it in the credential store.
#include <optional>
#include <string>

#include "core/json_reader.hpp"
#include "platform/credential_store.hpp"

namespace vessmark {

struct Profile {
  std::string id;
  std::string label;
  std::string username;
  std::optional<std::string> script;
  std::optional<std::string> args;

  bool operator==(const Profile&) const = default;
  static const json::RecordSpec<Profile>& json_spec();
};

// The password stored under the application identifier and the profile's id, or nothing: no
// entry, an empty password and every failure of the store all give nothing. A null store has
// nothing. Any thread; blocks while the store answers.
std::optional<std::string> read_stored_password(CredentialStore* store, const std::string& profile_id);

}  // namespace vessmark
