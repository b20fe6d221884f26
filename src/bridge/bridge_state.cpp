/*
 * Builds the state that the bridge's route handlers share, and small helpers over it. It holds a
 * bounded query of the game window's focus through the main thread, a cap on screenshots taken at
 * once, and session tickets kept per channel under a mutex. It also turns a launch login into
 * JSON. create_bridge_state gives each bridge a new token, and the constructor wires in the focus
 * probe.
 */
#include "bridge/bridge_state.hpp"

#include <unistd.h>

#include <future>

#include "core/uuid.hpp"
#include "shell/shell.hpp"

namespace vessmark {
namespace {

// The game window's state, asked on the main thread, which owns the windows. The wait is bounded
// so that a worker is never stuck when the loop has stopped answering (as at shutdown).
std::function<GameWindowFocus()> shell_focus_probe(Shell* app, const std::chrono::milliseconds* limit) {
  // The probe holds raw pointers, so the shell and the limit must outlive every call.
  return [app, limit]() -> GameWindowFocus {
    if (app == nullptr) return {};
    // The promise is shared because the posted task may run after the wait has timed out and this
    // frame is gone; the task still holds a live promise to fill.
    auto answer = std::make_shared<std::promise<GameWindowFocus>>();
    auto future = answer->get_future();
    app->run_on_main_thread([app, answer] {
      auto window = app->window("game");
      answer->set_value(window ? GameWindowFocus{true, window->focused} : GameWindowFocus{});
    });
    // Unanswered: the window's existence is known without the main thread, its focus is not.
    if (future.wait_for(*limit) != std::future_status::ready) return GameWindowFocus{app->window_open("game"), false};
    return future.get();
  };
}

}  // namespace

BridgeState::BridgeState(Shell* app_handle, AppState* app_state, std::string version, std::string launcher_token,
                         std::shared_ptr<ClientChannel> live_channel, std::shared_ptr<ClientChannel> beta_channel,
                         std::shared_ptr<PresenceState> presence_state, std::shared_ptr<PluginRoots> roots,
                         BridgeFolders bridge_folders)
    : app(app_handle),
      state(app_state),
      launcher_version(std::move(version)),
      token(std::move(launcher_token)),
      live(std::move(live_channel)),
      beta(std::move(beta_channel)),
      presence(std::move(presence_state)),
      plugin_roots(std::move(roots)),
      folders(std::move(bridge_folders)) {
  // The probe reads focus_query_limit through a pointer at each call, so it uses the value current
  // then.
  game_window_focus = shell_focus_probe(app, &focus_query_limit);
}

BridgeState::~BridgeState() = default;

std::shared_ptr<BridgeState> create_bridge_state(Shell* app, AppState* state, std::shared_ptr<ClientChannel> live,
                                                 std::shared_ptr<ClientChannel> beta,
                                                 std::shared_ptr<PresenceState> presence,
                                                 std::shared_ptr<PluginRoots> plugin_roots, BridgeFolders folders,
                                                 std::string launcher_version) {
  // Each bridge gets its own token from new_uuid_simple when it is made.
  return std::make_shared<BridgeState>(app, state, std::move(launcher_version), new_uuid_simple(), std::move(live),
                                       std::move(beta), std::move(presence), std::move(plugin_roots),
                                       std::move(folders));
}

std::shared_ptr<void> take_screenshot_place(BridgeState& bridge) {
  // fetch_add returns the count before this caller. If the limit were 2, the third caller at once
  // would see 2, undo its increment and get nullptr. The holder returned owns nothing: its deleter
  // only decrements the counter when its last copy goes.
  if (bridge.screenshots_in_progress.fetch_add(1) >= screenshots_at_once) {
    bridge.screenshots_in_progress.fetch_sub(1);
    return nullptr;
  }
  // The holder may outlive the request's worker but never the bridge: the server's requests end
  // before the bridge state that the servers share.
  return std::shared_ptr<void>(static_cast<void*>(&bridge.screenshots_in_progress),
                               [](void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_sub(1); });
}

SessionTicket* find_session_ticket(std::unordered_map<std::string, SessionTicket>& tickets, const std::string& ticket,
                                   std::string_view channel) {
  auto it = tickets.find(ticket);
  // A ticket filed under the other channel counts as unknown here. The pointer refers into the map
  // and stays valid until that entry is erased.
  return it == tickets.end() || it->second.channel != channel ? nullptr : &it->second;
}

LaunchLogin clone_launch_login(const LaunchLogin& login) { return login; }

void file_session_ticket(BridgeState& bridge, const std::string& ticket, std::optional<LaunchLogin> login,
                         std::string channel) {
  std::lock_guard lock(bridge.tickets_mutex);
  // Filing a ticket string already present replaces its entry, and the new entry starts with its
  // flag false.
  bridge.tickets[ticket] = SessionTicket{std::move(login), false, std::move(channel)};
}

json::Free launch_login_json(const LaunchLogin& login) {
  // Starts as an object, so even empty fields write out as an object with all four keys.
  json::Free value = json::Free::object();
  value["username"] = login.username;
  value["password"] = login.password;
  value["script"] = login.script;
  value["args"] = login.args;
  return value;
}

}  // namespace vessmark
