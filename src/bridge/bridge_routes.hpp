#pragma once
// The handlers of the `launcher/` routes. The local server has made the Host check and, where the
// route needs it, the launcher-token check; each handler returns a response or a route error,
// which the server answers with bridge_error_reply. All run on the server worker that took the
// request; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_state.hpp"
#include "bridge/http_message.hpp"

namespace vessmark {

// Tickets and sessions, on `channel`'s server: a ticket issued for the other server is unknown here.
RouteResult bridge_get_session(BridgeState& bridge, std::string_view channel, std::string_view query);
RouteResult bridge_post_relogin(BridgeState& bridge, std::string_view channel, std::string_view query);
RouteResult bridge_post_switch_world(BridgeState& bridge, std::string_view channel, std::string_view query);

inline constexpr const char* screenshots_busy_text = "too many screenshots at once";
inline constexpr const char* switch_unavailable_text = "world switching is not available yet";

// Plugins.
RouteResult bridge_get_plugins(BridgeState& bridge);
RouteResult bridge_get_plugin_host();
// `path` is the whole decoded path, beginning with "launcher/plugins/".
RouteResult bridge_get_plugin_file(BridgeState& bridge, std::string_view path);
RouteResult bridge_get_all_plugins(BridgeState& bridge);
RouteResult bridge_post_enable_plugin(BridgeState& bridge, const ServerRequest& request);
enum class HubAction { install, remove };
RouteResult bridge_post_hub_action(BridgeState& bridge, const ServerRequest& request, HubAction action);
std::vector<std::string> read_enabled_plugins(const BridgeState& bridge);
std::optional<std::filesystem::path> resolve_plugin_file(const PluginRoots& roots, std::string_view id,
                                                         std::string_view file_path);
// The plugin host script's text, the same on every request.
std::string_view plugin_host_script();

// Game log, events, screenshots and notifications.
RouteResult bridge_post_log(BridgeState& bridge, const ServerRequest& request);
RouteResult bridge_post_event(BridgeState& bridge, std::string_view channel, const ServerRequest& request);
RouteResult bridge_post_screenshot(BridgeState& bridge, const ServerRequest& request, std::string_view query);
RouteResult bridge_post_notify(BridgeState& bridge, const ServerRequest& request);

// Pieces exposed for their own tests.
// "{seconds} [{level}] {message}\n" with the level cut to 16 characters and the message to 4000,
// its continuation lines indented by four blanks.
std::string format_game_log_record(std::uint64_t seconds, std::string_view level, std::string_view message);
// The cleaned file name, or nothing for a bad name.
std::optional<std::string> clean_screenshot_name(const std::optional<std::string>& name);

}  // namespace vessmark
