#include "app/startup/setup_app.hpp"

#include <iostream>
#include <system_error>

#include "app/deep_links.hpp"
#include "bridge/bridge_folders.hpp"
#include "bridge/bridge_state.hpp"
#include "bridge/hub_hooks.hpp"
#include "hub/installed_plugins.hpp"
#include "static_server/lent_listeners.hpp"
#include "static_server/static_server.hpp"
#include "core/durable_files.hpp"
#include "core/utf8.hpp"
#include "updater/client_channel.hpp"
#include "updater/revision_install.hpp"
#include "updater/updater_pubkey.hpp"

namespace vessmark {
namespace {

// A variable counts only when it is set to valid text and names an existing entry.
std::optional<std::filesystem::path> existing_path_from(const Environment& environment, const char* variable) {
  auto value = environment.get(variable);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(*value, error)) return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

Result<std::pair<ClientBuild, ClientBuild>> find_client_builds(const Environment& environment,
                                                              const KnownFolders& folders) {
  std::optional<ClientBuild> live;
  if (auto local = existing_path_from(environment, "KVO_CLIENT_DIST")) {
    live = ClientBuild{*local, "local"};
  } else {
    auto resources = folders.folder(KnownFolder::resources);
    if (!resources) return fail(resources.error());
    for (const auto& candidate : {*resources / "resources" / "dist", *resources / "dist"}) {
      std::error_code error;
      if (std::filesystem::exists(candidate / "index.html", error)) {
        live = ClientBuild{candidate, "bundled"};
        break;
      }
    }
    if (!live) return fail(no_client_build_text);
  }
  ClientBuild beta = *live;
  if (auto local = existing_path_from(environment, "KVO_BETA_CLIENT_DIST")) beta = ClientBuild{*local, "local"};
  return std::pair{*live, beta};
}

Status setup_serving(SetupServices& services) {
  AppState& state = services.state;
  const KnownFolders& folders = *services.platform.known_folders;

  auto roaming = folders.folder(KnownFolder::roaming_app_data);
  if (!roaming) return fail(roaming.error());
  // On the disk before the settings are written in it; as the XDG base folders are, for this user
  // alone.
  if (auto made = make_folders_durably(*roaming, std::filesystem::perms::owner_all); !made) return made;

  // The settings are written straight back so the file always holds every key.
  const std::filesystem::path config_file = *roaming / "launcher.json";
  LauncherConfig config = load_launcher_config(config_file);
  (void)store_launcher_config(config_file, config);
  state.config.set(std::move(config));
  state.paths.set(AppPaths{config_file, *roaming / "profiles.json"});

  auto builds = find_client_builds(services.environment, folders);
  if (!builds) return fail(builds.error());
  auto local = folders.folder(KnownFolder::local_app_data);
  if (!local) return fail(local.error());
  auto live = create_client_channel(&services.shell, "live", *local / "client", builds->first.dist,
                                    builds->first.source, read_updater_pubkey(services.context));
  auto beta = create_client_channel(&services.shell, "beta", *local / "client-beta", builds->second.dist,
                                    builds->second.source, read_updater_pubkey(services.context));
  // A start runs once for the one running launcher, before any install of its own: what a kill left
  // half done goes (what another launcher's install still fills stays).
  clear_interrupted_installs(*live);
  clear_interrupted_installs(*beta);

  auto resources = folders.folder(KnownFolder::resources);
  if (!resources) return fail(resources.error());
  auto roots = create_plugin_roots(*resources / "plugins", *roaming / "plugins");

  auto bridge = create_bridge_state(&services.shell, &state, live, beta, state.presence, roots,
                                    bridge_folders(services.platform.known_folders), services.context.version.text());
  // Before the servers start, so the game page never finds the hub routes missing.
  connect_plugin_hub(*bridge, services.context);
  auto live_port = start_static_server(live->current, live_server_port, bridge, "live");
  if (!live_port) return fail(live_port.error());
  auto beta_port = start_static_server(beta->current, beta_server_port, bridge, "beta");
  if (!beta_port) return fail(beta_port.error());
  // A listener lent in a place that no server has is let go.
  drop_lent_listeners();

  state.live_port.set(*live_port);
  state.beta_port.set(*beta_port);
  state.bridge.set(bridge);
  state.live_channel.set(live);
  state.beta_channel.set(beta);
  state.plugin_roots.set(roots);
  return {};
}

Status setup_after_windows(SetupServices& services) {
  AppState& state = services.state;
  // Discord's pipe may take its time to answer: the servers do not wait for it.
  if (state.configure_presence) {
    const LauncherConfig config = state.config.get();
    state.configure_presence(config.discord_app_id, config.site_url);
  }

  // Registered anew at every start, so a moved launcher keeps receiving its links. The launcher
  // runs on without it, but the links would then do nothing, so the error output says why.
  if (services.platform.scheme_registrar) {
    for (const auto& scheme : services.context.deep_link_schemes) {
      if (auto registered = services.platform.scheme_registrar->register_scheme(scheme); !registered) {
        std::cerr << "vessmark: " << scheme << " links will not open the launcher: it could not register as their handler: "
                  << registered.error() << std::endl;
      }
    }
  }
  const std::vector<Url> links = current_deep_links(services.args);
  if (!links.empty()) handle_deep_links(services.shell, state, links);
  // Links that later launches hand over arrive as an application event from here on.
  listen_deep_link_events(services.shell, state);
  return {};
}

Status setup_app(SetupServices& services) {
  if (auto served = setup_serving(services); !served) return served;
  return setup_after_windows(services);
}

}  // namespace vessmark
