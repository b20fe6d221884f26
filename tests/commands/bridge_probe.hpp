#pragma once
// The bridge, presence and a channel's local server as the launch tests see them: made for a test
// and looked into without each test spelling out their locks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge_state.hpp"

namespace vessmark {

class Shell;
class ClientChannel;
struct AppState;
struct BridgeState;
struct PresenceState;

namespace test {

std::shared_ptr<PresenceState> make_presence();
// The presence's stored world, or nothing when no activity is stored.
std::optional<std::string> presence_world(PresenceState& presence);
void set_presence_world(PresenceState& presence, const std::string& world);

std::shared_ptr<BridgeState> make_bridge(Shell* shell, AppState* state, std::shared_ptr<ClientChannel> live,
                                         std::shared_ptr<ClientChannel> beta, std::shared_ptr<PresenceState> presence,
                                         std::filesystem::path logs);
std::size_t ticket_count(BridgeState& bridge);
// Nothing when the ticket is not in the map; else its login (none for a launch without one).
std::optional<std::optional<LaunchLogin>> ticket_login(BridgeState& bridge, const std::string& ticket);
std::string bridge_token(BridgeState& bridge);

// A channel's real local server on a port the system picks; stopped when the handle goes.
struct LocalServer {
  std::uint16_t port = 0;
  std::shared_ptr<void> running;
};
LocalServer start_local_server(const ClientChannel& channel, std::shared_ptr<BridgeState> bridge,
                               const std::string& name);

}  // namespace test
}  // namespace vessmark
