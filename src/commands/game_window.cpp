#include "commands/game_window.hpp"

#include "commands/desktop_open.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vessmark {
namespace {

// The host as the system's resolver would read it: one trailing dot names the same host.
std::string_view without_trailing_dot(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

bool is_local_machine_ipv4(in_addr address) {
  const std::uint32_t value = ntohl(address.s_addr);
  return (value >> 24) == 127 || value == 0;  // 0.0.0.0 reaches this machine's listeners too
}

bool names_local_machine(const Url& url) {
  if (url.host_is_ipv6()) {
    in6_addr address{};
    if (inet_pton(AF_INET6, url.host().c_str(), &address) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
    in_addr v4{};
    std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
    return is_local_machine_ipv4(v4);
  }
  const std::string host(without_trailing_dot(url.host()));
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  // inet_aton reads every IPv4 spelling a browser does: "127.1", "0x7f.0.0.1", "2130706433".
  in_addr v4{};
  return inet_aton(host.c_str(), &v4) != 0 && is_local_machine_ipv4(v4);
}

}  // namespace

bool reaches_local_server(const std::vector<GameOrigin>& allowed, std::string_view url) {
  const auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !names_local_machine(*parsed)) {
    return false;
  }
  const std::uint16_t port = parsed->port().value_or(parsed->scheme() == "https" ? 443 : 80);
  return std::ranges::any_of(allowed, [&](const GameOrigin& origin) { return origin.port == port; });
}

bool is_http_url(std::string_view text) {
  auto url = Url::parse(text);
  return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty();
}

std::vector<GameOrigin> game_origins(std::optional<std::uint16_t> live_port, std::optional<std::uint16_t> beta_port) {
  std::vector<GameOrigin> origins;
  for (auto port : {live_port, beta_port}) {
    if (port) origins.push_back(GameOrigin{*port});
  }
  return origins;
}

NavigationRule game_navigation_rule(const std::vector<GameOrigin>& allowed) {
  NavigationRule rule;
  // Only http on 127.0.0.1 is listed: "localhost" reaches the same server but is another origin.
  for (const auto& origin : allowed) {
    auto url = Url::parse("http://127.0.0.1:" + std::to_string(origin.port) + "/");
    if (url) rule.origins.push_back(web_origin(*url));
  }
  rule.schemes = {"about", "blob", "data"};
  return rule;
}

bool on_game_navigation(const std::vector<GameOrigin>& allowed, Opener& opener, const std::string& url) {
  if (game_navigation_rule(allowed).allows(url)) return true;
  on_game_new_window(allowed, opener, url);
  return false;
}

void on_game_new_window(const std::vector<GameOrigin>& allowed, Opener& opener, const std::string& url) {
  // A local server under another name stays closed: the address may carry the login ticket.
  if (reaches_local_server(allowed, url)) return;
  // Another site: the player's browser shows it and the game stays where it was. Any other scheme
  // (file:, mailto:, ...) is refused by open_external_url, so nothing opens at all.
  (void)open_external_url(opener, url);
}

WindowConfig game_window_config(const std::string& address, bool classic) {
  WindowConfig config;
  config.label = game_window_label;
  config.url = address;
  config.title = "Vessmark";
  config.width = game_window_width;
  config.height = game_window_height;
  config.min_width = game_window_min_width;
  config.min_height = game_window_min_height;
  config.decorations = classic;
  config.background = game_window_background;
  return config;
}

void apply_window_shell(Shell& shell, std::string_view label, bool classic) {
  auto decorations = shell.has_decorations(label);
  if (decorations && *decorations == classic) return;
  (void)shell.set_decorations(label, classic);
}

Status open_game_window(Shell& shell, std::shared_ptr<Opener> opener, const std::vector<GameOrigin>& allowed,
                        const Url& address, bool classic) {
  if (shell.has_window(game_window_label)) {
    apply_window_shell(shell, game_window_label, classic);
    if (auto loaded = shell.navigate(game_window_label, address.text()); !loaded) return loaded;
    (void)shell.unminimize(game_window_label);
    (void)shell.focus(game_window_label);
    return {};
  }
  WindowHooks hooks;
  // Without an opener nothing outside the game opens; the rules still keep pages on the servers.
  if (!opener) opener = std::make_shared<RecordingOpener>();
  hooks.navigation = game_navigation_rule(allowed);
  hooks.refused = [allowed, opener](const std::string& url) { on_game_new_window(allowed, *opener, url); };
  hooks.new_window = [allowed, opener](const std::string& url) { on_game_new_window(allowed, *opener, url); };
  if (auto made = shell.create_window(game_window_config(address.text(), classic), std::move(hooks)); !made) {
    return made;
  }
  apply_window_shell(shell, game_window_label, classic);
  return {};
}

}  // namespace vessmark
