/*
 * Test helpers that read and set bridge and presence state from outside the servers. Each read or
 * write takes the mutex that guards that state, either presence.mutex or tickets_mutex.
 * make_bridge builds a bridge whose only folder is the given logs path and whose version string is
 * fixed at "0.3.0". start_local_server starts a static server over a channel's current folder and
 * hands back its port together with the server.
 */
#include "bridge_probe.hpp"

#include "bridge/bridge_state.hpp"
#include "presence/presence_state.hpp"
#include "static_server/static_server.hpp"
#include "updater/client_channel.hpp"

namespace vessmark::test {

std::shared_ptr<PresenceState> make_presence() { return create_presence_state(nullptr); }

std::optional<std::string> presence_world(PresenceState& presence) {
  std::lock_guard lock(presence.mutex);
  // An activity that is not set reads as no world.
  return presence.activity ? std::optional(presence.activity->world) : std::nullopt;
}

void set_presence_world(PresenceState& presence, const std::string& world) {
  std::lock_guard lock(presence.mutex);
  // Replaces any earlier activity outright; the second field is always "game".
  presence.activity = PresenceActivity{world, "game"};
}

std::shared_ptr<BridgeState> make_bridge(Shell* shell, AppState* state, std::shared_ptr<ClientChannel> live,
                                         std::shared_ptr<ClientChannel> beta, std::shared_ptr<PresenceState> presence,
                                         std::filesystem::path logs) {
  // Only logs_dir is filled in, and it always yields the given path.
  BridgeFolders folders;
  folders.logs_dir = [logs]() -> Result<std::filesystem::path> { return logs; };
  return create_bridge_state(shell, state, std::move(live), std::move(beta), std::move(presence), nullptr,
                             std::move(folders), "0.3.0");
}

std::size_t ticket_count(BridgeState& bridge) {
  std::lock_guard lock(bridge.tickets_mutex);
  return bridge.tickets.size();
}

// Two levels of empty: the outer one means no such ticket, and an empty inner one means the ticket
// exists but holds no login.
std::optional<std::optional<LaunchLogin>> ticket_login(BridgeState& bridge, const std::string& ticket) {
  std::lock_guard lock(bridge.tickets_mutex);
  auto it = bridge.tickets.find(ticket);
  if (it == bridge.tickets.end()) return std::nullopt;
  return it->second.login;
}

std::string bridge_token(BridgeState& bridge) { return bridge.token; }

LocalServer start_local_server(const ClientChannel& channel, std::shared_ptr<BridgeState> bridge,
                               const std::string& name) {
  // Port 0 lets the system pick a free port, and port() reports the one it picked. A failed start
  // returns a default LocalServer.
  auto server = StaticServer::start(channel.current, 0, std::move(bridge), name);
  if (!server) return {};
  std::shared_ptr<StaticServer> running(std::move(*server));
  return LocalServer{running->port(), running};
}

}  // namespace vessmark::test
