#pragma once
// `launch_client`: starts the game client, or starts it again, in the `game` window on its
// channel's local server, with a new one-time ticket holding the login.
#include <cstdint>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "commands/launch_request.hpp"
#include "commands/launch_services.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "platform/environment.hpp"
#include "shell/shell.hpp"

namespace vessmark {

class ClientChannel;

inline constexpr const char* beta_not_downloaded_text =
    "the beta client could not be downloaded - check the beta manifest in settings, or try again in a moment";

// "beta" for exactly "beta", else "live". Any thread.
std::string launch_channel_name(const std::optional<std::string>& channel);

// True when the variable is set, holds valid UTF-8, is not empty and is not exactly "0". Any thread.
bool environment_flag(const Environment& environment, const std::string& name);

// The form-encoded query: ticket, then shell=classic, developer-mode= and safe-mode= when they
// apply (KVO_DEVELOPER_MODE and KVO_SAFE_MODE read now). Any thread.
std::string game_query(const std::string& ticket, bool classic, const Environment& environment);

// "members|free,{socketURL or host},{empty or port},{websiteURL or siteUrl without trailing /}".
// Any thread.
std::string game_fragment(const LaunchWorld& world, const std::string& site_url);

// "http://127.0.0.1:{port}/index.html?{query}#{fragment}", parsed. Any thread.
Result<Url> game_address(std::uint16_t port, const std::string& query, const std::string& fragment);

// Counts a launch that the previous one's game never confirmed, and rolls the channel back when
// that makes two or more unconfirmed launches in a row and a previous revision is recorded (a
// failed rollback does not stop the launch). Ends with the launch-pending flag set. A task's thread.
void count_launch(ClientChannel& channel);

// The whole launch: channel, port and bridge checks, beta pre-update, ticket, address, launch
// count, `afterLaunch`, and the game window. A task's thread (never the main thread: it waits on it).
Status launch_client(Shell& shell, AppState& state, const LaunchServices& services, const LaunchWorld& world,
                     std::optional<LaunchLogin> login, bool classic);

}  // namespace vessmark
