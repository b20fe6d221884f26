#pragma once
// The launcher's local server as the benchmarks run it. Their scratch folder and loopback
// connections are the tests' own (TempDir, connect_loopback).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_state.hpp"
#include "bridge/bridge_state.hpp"
#include "fixtures/raw_http.hpp"
#include "fixtures/temp_dir.hpp"
#include "hub/installed_plugins.hpp"
#include "presence/presence_state.hpp"
#include "static_server/static_server.hpp"
#include "updater/client_channel.hpp"

namespace vessmark::bench {

// The launcher's local server for the live channel on a port the system picks, serving `dist`
// with the bridge set up as the launcher does (no window, no Discord, plugin folders in `root`).
class LauncherServer {
 public:
  // Null, with the reason on stderr, when it cannot start.
  // `options` as the launcher gives them, but for what a benchmark sets (the cap).
  static std::unique_ptr<LauncherServer> start(const std::filesystem::path& root, const std::filesystem::path& dist,
                                               HttpServerOptions options = {}) {
    auto presence = create_presence_state(nullptr);
    std::unique_ptr<LauncherServer> launcher(new LauncherServer(presence));
    auto live = create_client_channel(nullptr, "live", root / "client", dist, "bundled", std::nullopt);
    auto roots = create_plugin_roots(root / "plugins", root / "user-plugins");
    auto bridge = create_bridge_state(nullptr, &launcher->state_, live, live, presence, roots, {}, "0.0.0");
    auto server = StaticServer::start(live->current, 0, bridge, "live", std::move(options));
    if (!server) {
      std::fprintf(stderr, "launcher server: %s\n", server.error().c_str());
      return nullptr;
    }
    launcher->server_ = std::move(*server);
    return launcher;
  }

  std::uint16_t port() const { return server_->port(); }
  HttpServerCounts counts() const { return server_->http()->counts(); }
  // Stops the server and joins its workers.
  void stop() { server_->stop(); }

 private:
  explicit LauncherServer(std::shared_ptr<PresenceState> presence) : state_(std::move(presence)) {}

  AppState state_;  // the bridge keeps its address: it outlives the server
  std::unique_ptr<StaticServer> server_;
};

}  // namespace vessmark::bench
