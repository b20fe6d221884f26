/*
 * Turns the page's JSON into a LaunchRequest and turns a request into the login handed to the
 * client. Each json_spec builds its record spec once, as a function-local static, and every later
 * call returns that same spec. make_launch_login asks the credential store only when the profile
 * has a user name and the request carries no non-empty password.
 */
#include "commands/launch_request.hpp"

namespace vessmark {

const json::RecordSpec<LaunchWorld>& LaunchWorld::json_spec() {
  using json::field;
  using json::Presence;
  static const json::RecordSpec<LaunchWorld> spec{
      "LaunchWorld",
      {
          field("host", &LaunchWorld::host),
          field("port", &LaunchWorld::port),
          field("members", &LaunchWorld::members),
          field("botting", &LaunchWorld::botting, Presence::defaulted),
          field("socketURL", &LaunchWorld::socket_url, Presence::optional),
          field("websiteURL", &LaunchWorld::website_url, Presence::optional),
          field("channel", &LaunchWorld::channel, Presence::optional),
      }};
  return spec;
}

const json::RecordSpec<LaunchRequest>& LaunchRequest::json_spec() {
  using json::field;
  using json::Presence;
  static const json::RecordSpec<LaunchRequest> spec{
      "LaunchRequest",
      {
          field("world", &LaunchRequest::world),
          field("profile", &LaunchRequest::profile),
          field("password", &LaunchRequest::password, Presence::optional),
          field("client", &LaunchRequest::client, Presence::optional),
      }};
  return spec;
}

std::optional<LaunchLogin> make_launch_login(const LaunchRequest& request, CredentialStore* store) {
  const Profile& profile = request.profile;
  // Without a user name there is no login at all, and the store is never asked.
  if (profile.username.empty()) return std::nullopt;
  LaunchLogin login;
  login.username = profile.username;
  // An empty password in the request counts as none, so "" falls through to the stored password.
  if (request.password && !request.password->empty()) {
    login.password = *request.password;
  } else {
    // No store (none could be reached at start) reads like an empty one.
    login.password = store == nullptr ? "" : read_stored_password(*store, profile.id).value_or("");
  }
  // A botting world's login always carries both fields: a profile without script or args gets ""
  // for each.
  if (request.world.botting) {
    login.script = profile.script.value_or("");
    login.args = profile.args.value_or("");
  }
  return login;
}

// An absent client compares unequal to "classic", so nullopt gives false, and so does any other
// spelling such as "Classic".
bool is_classic_client(const std::optional<std::string>& client) { return client == "classic"; }

}  // namespace vessmark
