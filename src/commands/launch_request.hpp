#pragma once
// `launch_game`: the page's request, and the one-time login made from it.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/bridge_state.hpp"
#include "commands/launch_services.hpp"
#include "commands/profiles.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace vessmark {

// The world to launch; a WorldEntry's JSON form reads as one (its other keys are skipped).
struct LaunchWorld {
  std::string host;
  std::uint16_t port = 0;
  bool members = false;
  bool botting = false;
  std::optional<std::string> socket_url;
  std::optional<std::string> website_url;
  std::optional<std::string> channel;

  bool operator==(const LaunchWorld&) const = default;
  static const json::RecordSpec<LaunchWorld>& json_spec();
};

struct LaunchRequest {
  LaunchWorld world;
  Profile profile;
  std::optional<std::string> password;  // absent or empty: the stored one
  std::optional<std::string> client;    // exactly "classic": the native window frame

  static const json::RecordSpec<LaunchRequest>& json_spec();
};

// The login of a request: none for a profile without a user name (the store is not asked);
// otherwise the password given, else the stored one, else empty; script and args only for a
// world that allows botting. A task's thread (the store may block).
std::optional<LaunchLogin> make_launch_login(const LaunchRequest& request, CredentialStore* store);

// True exactly for the client "classic". Any thread.
bool is_classic_client(const std::optional<std::string>& client);

}  // namespace vessmark
