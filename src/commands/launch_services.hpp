#pragma once
// What a launch needs beyond the application state and the shell: the platform's credential store,
// opener and environment, and the time limits of its requests. The program fills this once at
// start; tests fill it with fakes.
#include <cstdint>
#include <functional>
#include <memory>

#include "commands/web_requests.hpp"
#include "core/http_client.hpp"
#include "platform/credential_store.hpp"
#include "platform/environment.hpp"
#include "platform/opener.hpp"
#include "updater/update_flow.hpp"

namespace vessmark {

struct LaunchServices {
  std::shared_ptr<CredentialStore> credentials;              // null: no stored passwords
  std::shared_ptr<Opener> opener;                            // where other web addresses go
  std::shared_ptr<const Environment> environment;            // null: the process environment
  HttpClientOptions http_options = api_http_options();       // the remote services' requests
  HttpClientOptions update_options = update_http_options();  // the beta pre-update's requests
  // Whether one of this launcher's servers accepts on 127.0.0.1:port now. The game window opens
  // only at such an address: never at a port that another program may hold. Unset: not checked.
  std::function<bool(std::uint16_t port)> listens_on;
};

}  // namespace vessmark
