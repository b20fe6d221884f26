// load_profiles, save_profile, delete_profile: the saved accounts and their stored passwords.
#include "commands/command_bodies.hpp"
#include "commands/profiles.hpp"

namespace vessmark {

// The store is taken once from the platform services and shared by all three commands through
// their own shared_ptr copies.
void add_profile_commands(Dispatcher& dispatcher, CommandServices services) {
  std::shared_ptr<CredentialStore> store = services.platform.credential_store;

  dispatcher.add("load_profiles", [store](CommandContext& context) -> Result<std::string> {
    // load_profiles answers JSON text and has no error case, so this command always succeeds.
    return load_profiles(context.state, *store);
  });

  dispatcher.add("save_profile", [store](CommandContext& context) -> Result<std::string> {
    auto profile = context.args.record("profile", Profile::json_spec(), Profile{});
    if (!profile) return fail(profile.error());
    // A failed read of the password argument ends the command before any file or store is touched.
    auto password = context.args.optional_text("password");
    if (!password) return fail(password.error());
    // On success the answer is "null"; a file or store error comes back as its text.
    if (auto saved = save_profile(context.state, *store, *profile, *password); !saved) return fail(saved.error());
    return std::string("null");
  });

  dispatcher.add("delete_profile", [store](CommandContext& context) -> Result<std::string> {
    auto id = context.args.text("id");
    if (!id) return fail(id.error());
    // An id matching no profile still succeeds.
    if (auto deleted = delete_profile(context.state, *store, *id); !deleted) return fail(deleted.error());
    return std::string("null");
  });
}

}  // namespace vessmark
