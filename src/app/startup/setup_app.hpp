#pragma once
// The setup hook: run once on the main thread, in two parts on either side of the windows' making.
// It turns the empty application state into a running launcher; any error it returns ends the
// process.
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "context/builtin_config.hpp"
#include "core/result.hpp"
#include "platform/environment.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"

namespace vessmark {

inline constexpr const char* no_client_build_text =
    "no client build found \xE2\x80\x94 run npm run copy-client in kvo-desk-client, or set KVO_CLIENT_DIST";
inline constexpr std::uint16_t live_server_port = 43610;
inline constexpr std::uint16_t beta_server_port = 43611;

struct SetupServices {
  Shell& shell;
  AppState& state;
  const AppContext& context;
  const Platform& platform;
  const Environment& environment;
  std::vector<std::string> args;  // this launch's argument vector, program path first
};

// A client build chosen for a channel: its folder and where it comes from.
struct ClientBuild {
  std::filesystem::path dist;
  std::string source;  // "local" or "bundled"
  bool operator==(const ClientBuild&) const = default;
};

// The live and beta builds: the folders named by KVO_CLIENT_DIST / KVO_BETA_CLIENT_DIST when they
// exist, else the shipped build in the resource folder. Any thread.
Result<std::pair<ClientBuild, ClientBuild>> find_client_builds(const Environment& environment,
                                                              const KnownFolders& folders);

// The setup in two parts, both on the main thread. The first needs no window and runs before the
// windows exist, so that the servers accept (on the listeners a launcher this one replaces lent it,
// whose clients wait meanwhile) as early as the process can: the settings read and written back,
// the client builds and channels, the plugin folders, the bridge, the two servers, and the state
// they fill. The second, once the windows exist: Discord presence from the settings, the link
// scheme, the links of this launch and of later ones.
Status setup_serving(SetupServices& services);
Status setup_after_windows(SetupServices& services);
// Both, one after the other.
Status setup_app(SetupServices& services);

}  // namespace vessmark
