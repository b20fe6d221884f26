#pragma once
// The `game` window: made on the first launch, reused (frame, address, brought forward) by later
// ones, and kept on the local servers: other web addresses open in the user's browser instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/url.hpp"
#include "platform/opener.hpp"
#include "shell/shell.hpp"

namespace vessmark {

inline constexpr const char* game_window_label = "game";
inline constexpr int game_window_width = 1040;
inline constexpr int game_window_height = 720;
inline constexpr int game_window_min_width = 750;
inline constexpr int game_window_min_height = 483;
inline constexpr Rgba game_window_background{9, 12, 28, 255};

// True when the text parses as an absolute URL with the scheme http or https and a host. Any thread.
bool is_http_url(std::string_view text);

// An origin a game page may navigate within: always http on 127.0.0.1.
struct GameOrigin {
  std::uint16_t port = 0;
  bool operator==(const GameOrigin&) const = default;
};

// The origins of the local servers whose ports are known (live first, then beta).
std::vector<GameOrigin> game_origins(std::optional<std::uint16_t> live_port, std::optional<std::uint16_t> beta_port);

// Whether `url` reaches one of the local servers (`allowed`) under any name of the local machine:
// "localhost" and its subdomains, 127.0.0.0/8 and the unspecified address in any IPv4 spelling,
// ::1, :: and their IPv4-mapped forms, each with or without a trailing dot. Any thread.
bool reaches_local_server(const std::vector<GameOrigin>& allowed, std::string_view url);

// What the game window's main frame may load: the local servers' origins (http on 127.0.0.1) and
// about:, blob: and data: addresses. Any thread.
NavigationRule game_navigation_rule(const std::vector<GameOrigin>& allowed);

// The navigation rule of the game window's pages: what game_navigation_rule allows stays in the
// window; any other address is blocked, and when it is http(s) it opens in the browser, unless it
// reaches a local server: the game's address carries its one-time login ticket, which the browser
// must never see. Main thread.
bool on_game_navigation(const std::vector<GameOrigin>& allowed, Opener& opener, const std::string& url);

// A page's request for a new window: never a window; an http(s) address opens in the browser,
// unless it reaches a local server. Main thread.
void on_game_new_window(const std::vector<GameOrigin>& allowed, Opener& opener, const std::string& url);

// The window to make for a launch.
WindowConfig game_window_config(const std::string& address, bool classic);

// Switches the native frame to `classic` when it differs; failures are ignored. Main thread.
void apply_window_shell(Shell& shell, std::string_view label, bool classic);

// Navigates the existing game window (frame, address, unminimize, focus) or makes it with the
// navigation rules. Answers the shell's text when the address cannot be loaded or the window
// cannot be made. Main thread.
Status open_game_window(Shell& shell, std::shared_ptr<Opener> opener, const std::vector<GameOrigin>& allowed, const Url& address,
                        bool classic);

}  // namespace vessmark
