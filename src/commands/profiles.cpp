/*
 * Keeps the saved accounts in a JSON file and their passwords in the credential store. There are
 * two ways to read the file. read_profiles, used by load_profiles, is lenient and gives an empty
 * list for any file it cannot read. read_profiles_for_change refuses a file that exists but cannot
 * be read, so save_profile and delete_profile never overwrite it. Both changes read the whole
 * list, edit it in memory and write it back through replace_file_durably, and only then touch the
 * store.
 */
#include "commands/profiles.hpp"

#include <system_error>

#include "context/builtin_config.hpp"
#include "core/file_io.hpp"
#include "core/utf8.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

// The list in a file that exists, or why it is no profile list.
Result<std::vector<Profile>> parse_profiles_file(const fs::path& path) {
  // The read uses the limit record_file_cap; a failed read ends here with the file layer's text.
  auto bytes = read_file(path, record_file_cap);
  if (!bytes) return fail(bytes.error());
  // UTF-8 is checked before any JSON parsing, so a bad byte sequence gets its own error text.
  if (auto bad = check_utf8(*bytes)) return fail(bad->text());
  std::vector<Profile> profiles;
  json::Reader reader(*bytes);
  if (auto read = json::read_into(reader, profiles); !read) return fail(read.error().text());
  // finish rejects anything after the array, so "[] x" is no profile list.
  if (auto end = reader.finish(); !end) return fail(end.error().text());
  return profiles;
}

bool file_is_missing(const fs::path& path) {
  std::error_code error;
  // The error_code overload does not throw. Only a definite not_found counts as missing, so a file
  // whose status cannot be read goes on to parsing and fails there with an error.
  return fs::status(path, error).type() == fs::file_type::not_found;
}

}  // namespace

const json::RecordSpec<Profile>& Profile::json_spec() {
  static const json::RecordSpec<Profile> spec{
      "Profile",
      {
          json::field("id", &Profile::id),
          json::field("label", &Profile::label),
          json::field("username", &Profile::username),
          json::field("script", &Profile::script, json::Presence::optional),
          json::field("args", &Profile::args, json::Presence::optional),
      }};
  return spec;
}

// Keys go in in this order, and absent script or args become JSON null rather than being left out.
json::Ordered profile_to_json(const Profile& profile) {
  json::Ordered value = json::Ordered::object();
  value["id"] = profile.id;
  value["label"] = profile.label;
  value["username"] = profile.username;
  value["script"] = json::optional_value(profile.script);
  value["args"] = json::optional_value(profile.args);
  return value;
}

std::string write_profiles_json(const std::vector<Profile>& profiles) {
  json::Ordered list = json::Ordered::array();
  for (const auto& profile : profiles) list.push_back(profile_to_json(profile));
  return json::write_pretty(list);
}

std::vector<Profile> read_profiles(const fs::path& path) {
  auto profiles = parse_profiles_file(path);
  // Every parse error is dropped here and becomes the empty list.
  return profiles ? std::move(*profiles) : std::vector<Profile>{};
}

Result<std::vector<Profile>> read_profiles_for_change(const fs::path& path) {
  // A missing file starts the change from an empty list, so the first save creates the file.
  if (file_is_missing(path)) return std::vector<Profile>{};
  auto profiles = parse_profiles_file(path);
  if (!profiles) {
    // The error names the path and the parser's reason, and nothing is written.
    return fail("the profiles file " + path.string() + " cannot be read as a list of profiles, so it was left as it is: " +
                profiles.error());
  }
  return profiles;
}

Status write_profiles(const fs::path& path, const std::vector<Profile>& profiles) {
  return replace_file_durably(path, write_profiles_json(profiles));
}

Result<CredentialEntry> credential_entry(const CredentialStore& store, std::string_view id) {
  return store.entry(app_identifier, std::string(id));
}

std::optional<std::string> read_stored_password(CredentialStore& store, std::string_view id) {
  auto entry = credential_entry(store, id);
  if (!entry) return std::nullopt;
  auto password = store.get_password(*entry);
  if (!password || password->empty()) return std::nullopt;
  return std::move(*password);
}

std::string load_profiles(AppState& state, CredentialStore& store) {
  // The paths lock is held over the file read and the store reads, so the answer is one view of both.
  return state.paths.with([&store](const std::optional<AppPaths>& paths) {
    json::Ordered list = json::Ordered::array();
    // Before the paths are set up the answer is "[]" and the store is not asked.
    if (!paths) return json::write_compact(list);
    for (const auto& profile : read_profiles(paths->profiles_file)) {
      json::Ordered summary = profile_to_json(profile);
      // Because read_stored_password gives nothing for an empty password or a failed store, both
      // show as hasPassword false.
      summary["hasPassword"] = read_stored_password(store, profile.id).has_value();
      list.push_back(std::move(summary));
    }
    return json::write_compact(list);
  });
}

Status save_profile(AppState& state, CredentialStore& store, const Profile& profile,
                    const std::optional<std::string>& password) {
  auto paths = state.require_paths();
  if (!paths) return fail(paths.error());
  auto profiles = read_profiles_for_change(paths->profiles_file);
  if (!profiles) return fail(profiles.error());

  // Only the first profile with the id is replaced, in its place. For example, saving b' into [a,
  // b] gives [a, b'], and a new id c gives [a, b, c].
  bool replaced = false;
  for (auto& existing : *profiles) {
    if (existing.id == profile.id) {
      existing = profile;
      replaced = true;
      break;
    }
  }
  if (!replaced) profiles->push_back(profile);
  // The file is written before the password, so if the write fails the store is never touched.
  if (auto written = write_profiles(paths->profiles_file, *profiles); !written) return written;

  // An absent or empty password leaves any stored password as it is.
  if (!password || password->empty()) return {};
  auto entry = credential_entry(store, profile.id);
  if (!entry) return fail(entry.error());
  // A store failure is returned even though the profile itself is already saved.
  return store.set_password(*entry, *password);
}

Status delete_profile(AppState& state, CredentialStore& store, const std::string& id) {
  auto paths = state.require_paths();
  if (!paths) return fail(paths.error());
  auto profiles = read_profiles_for_change(paths->profiles_file);
  if (!profiles) return fail(profiles.error());

  // Every profile with the id is removed; an unknown id leaves the list as it was, but the file is
  // still rewritten.
  std::erase_if(*profiles, [&id](const Profile& profile) { return profile.id == id; });
  if (auto written = write_profiles(paths->profiles_file, *profiles); !written) return written;

  // Nothing stored, an account the store refuses, an unreachable store: the profile is gone all the
  // same, and a password left behind is never read again through a profile.
  if (auto entry = credential_entry(store, id)) (void)store.delete_credential(*entry);
  return {};
}

}  // namespace vessmark
