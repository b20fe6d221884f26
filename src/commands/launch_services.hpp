#pragma once
// What a launch needs beyond the application state and the shell: the platform's credential store,
// opener and environment, and the bridge's ticket map. The program fills this once at start; tests
// fill it with fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/web_requests.hpp"
#include "core/http_client.hpp"
#include "updater/update_flow.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"
#include "platform/opener.hpp"

namespace vessmark {

struct BridgeState;
class ClientChannel;

// The one-time login of a launch, handed to the game page once through its ticket.
struct GameLogin {
  std::string username;
  std::string password;
  std::string script;
  std::string args;
  bool operator==(const GameLogin&) const = default;
};

struct LaunchServices {
  std::shared_ptr<CredentialStore> credentials;  // null: no stored passwords
  std::shared_ptr<Opener> opener;                // where other web addresses go (the browser)
  std::shared_ptr<const Environment> environment;         // null: the process environment
  HttpClientOptions http_options = api_http_options();     // the remote services' requests
  HttpClientOptions update_options = update_http_options();  // the beta pre-update's requests

  // Files a new ticket with its login in the bridge's ticket map (a task's thread).
  std::function<void(const std::shared_ptr<BridgeState>& bridge, const std::string& ticket,
                     std::optional<GameLogin> login)>
      file_ticket;
  // The game window is gone: Discord presence forgets the activity. Main thread.
  std::function<void()> game_window_destroyed;
};

}  // namespace vessmark
