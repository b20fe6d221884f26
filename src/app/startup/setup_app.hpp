#pragma once
// The setup hook: run once on the main thread right after the main window exists. It turns the
// empty application state into a running launcher; any error it returns ends the process.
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

// Main thread.
Status setup_app(SetupServices& services);

}  // namespace vessmark
