/*
 * Gives Profile its JSON spec, with script and args optional, and reads a profile's stored
 * password. A null store, a missing entry, a failed read and an empty password all give nothing.
 */
#include "commands/profile.hpp"

#include "context/builtin_config.hpp"

namespace vessmark {

const json::RecordSpec<Profile>& Profile::json_spec() {
  using json::field;
  using json::Presence;
  static const json::RecordSpec<Profile> spec{
      "Profile",
      {
          field("id", &Profile::id),
          field("label", &Profile::label),
          field("username", &Profile::username),
          field("script", &Profile::script, Presence::optional),
          field("args", &Profile::args, Presence::optional),
      }};
  return spec;
}

std::optional<std::string> read_stored_password(CredentialStore* store, const std::string& profile_id) {
  if (store == nullptr) return std::nullopt;
  auto entry = store->entry(app_identifier, profile_id);
  if (!entry) return std::nullopt;
  auto password = store->get_password(*entry);
  // An empty stored password counts as none, so callers never see "".
  if (!password || password->empty()) return std::nullopt;
  return std::move(*password);
}

}  // namespace vessmark
