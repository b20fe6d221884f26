#pragma once
// The saved game accounts of the login screen: `profiles.json` (the list, never a password) and
// the passwords in the system's credential store, one entry per profile id under the application
// identifier.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"
#include "platform/credential_store.hpp"

namespace vessmark {

struct Profile {
  std::string id;  // key of replacement and removal, and the account of the password's entry
  std::string label;
  std::string username;
  std::optional<std::string> script;
  std::optional<std::string> args;

  bool operator==(const Profile&) const = default;
  static const json::RecordSpec<Profile>& json_spec();
};

// The five keys in declared order, script and args null when absent. Any thread.
json::Ordered profile_to_json(const Profile& profile);

// The list as `profiles.json` holds it: pretty, "[]" when empty, no final line break. Any thread.
std::string write_profiles_json(const std::vector<Profile>& profiles);

// The profiles in the file, or the empty list when it is missing or is no profile list at all
// (unreadable, not UTF-8, not JSON, not an array, one bad element). Any thread.
std::vector<Profile> read_profiles(const std::filesystem::path& path);

// The list that a change starts from: empty when the file does not exist. A file that exists but
// cannot be read as a profile list is an error, so that a change never writes a list without the
// user's profiles over it. Any thread.
Result<std::vector<Profile>> read_profiles_for_change(const std::filesystem::path& path);

// Writes the file through a temporary file and a rename. Any thread.
Status write_profiles(const std::filesystem::path& path, const std::vector<Profile>& profiles);

// The credential entry of a profile id under the application identifier. Any thread.
Result<CredentialEntry> credential_entry(const CredentialStore& store, std::string_view id);
// The stored password of a profile id; nothing when none is stored, it is empty or the store fails
// in any way. Any thread; blocks while the store answers.
std::optional<std::string> read_stored_password(CredentialStore& store, std::string_view id);

// The command bodies, answering compact JSON. Main thread (they rely on running one after another).
// load_profiles: the list with `hasPassword` after each profile's five keys; "[]" before setup.
std::string load_profiles(AppState& state, CredentialStore& store);
// Replaces the first profile with the same id in its place, or appends it; then stores the password
// when one is given and not empty (an absent or empty password keeps the stored one).
Status save_profile(AppState& state, CredentialStore& store, const Profile& profile,
                    const std::optional<std::string>& password);
// Removes every profile with the id and then the stored password (whose failures are ignored).
Status delete_profile(AppState& state, CredentialStore& store, const std::string& id);

}  // namespace vessmark
