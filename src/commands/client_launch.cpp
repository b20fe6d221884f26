/*
 * Builds the game client's local address and opens it for a launch. launch_client checks the
 * channel's port and the bridge, updates the beta client first when a beta URL is set, files a new
 * ticket holding the login, and joins the query from game_query and the fragment from
 * game_fragment into a loopback URL. count_launch then records the launch in the channel's
 * installed record, and the window work runs on the main thread through call_on_main_thread.
 */
#include "commands/client_launch.hpp"

#include <limits>

#include "commands/game_window.hpp"
#include "commands/launch_bridge.hpp"
#include "commands/main_thread_call.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "updater/client_channel.hpp"
#include "updater/installed_record.hpp"
#include "updater/rollback.hpp"
#include "updater/update_entry.hpp"

namespace vessmark {

std::string launch_channel_name(const std::optional<std::string>& channel) {
  // A missing channel compares unequal to "beta", so it gives "live".
  return channel == "beta" ? "beta" : "live";
}

bool environment_flag(const Environment& environment, const std::string& name) {
  auto value = environment.get(name);
  // An empty value, "0" and text that is not valid UTF-8 count as off; any other text counts as
  // on, so "false" turns a flag on.
  return value && is_valid_utf8(*value) && !value->empty() && *value != "0";
}

std::string game_query(const std::string& ticket, bool classic, const Environment& environment) {
  std::vector<std::pair<std::string, std::string>> pairs{{"ticket", ticket}};
  if (classic) pairs.emplace_back("shell", "classic");
  // The flags go in as keys with empty values, after the ticket and the shell.
  if (environment_flag(environment, "KVO_DEVELOPER_MODE")) pairs.emplace_back("developer-mode", "");
  if (environment_flag(environment, "KVO_SAFE_MODE")) pairs.emplace_back("safe-mode", "");
  return form_urlencode(pairs);
}

std::string game_fragment(const LaunchWorld& world, const std::string& site_url) {
  std::string fragment = world.members ? "members," : "free,";
  const bool socket = world.socket_url && !world.socket_url->empty();
  fragment += socket ? *world.socket_url : world.host;
  fragment += ",";
  // With a socket URL the port field stays empty, but both commas remain, so there are always four
  // fields.
  if (!socket) fragment += std::to_string(world.port);
  fragment += ",";
  if (world.website_url && is_http_url(*world.website_url)) {
    fragment += *world.website_url;
  } else {
    std::string_view site = site_url;
    while (!site.empty() && site.back() == '/') site.remove_suffix(1);
    fragment += site;
  }
  return fragment;
}

Result<Url> game_address(std::uint16_t port, const std::string& query, const std::string& fragment) {
  // A failed parse is handed to the caller, and launch_client then fails before the launch is
  // counted.
  return Url::parse("http://127.0.0.1:" + std::to_string(port) + "/index.html?" + query + "#" + fragment);
}

void count_launch(ClientChannel& channel) {
  // Held for the whole count, so two launches on one channel count one after the other.
  std::lock_guard pending(channel.launch_pending_mutex);
  std::optional<Installed> record;
  {
    // The record lock covers the read-raise-write, so an install or a `loaded` report in between
    // cannot be overwritten by this stale copy. The rollback takes it again by itself.
    std::lock_guard record_lock(channel.record_mutex);
    record = read_installed_record(channel.root);
    // The count rises only while the previous launch is still pending, so the first launch after a
    // confirmed one adds nothing; it stops at the type's maximum.
    if (record && channel.launch_pending) {
      if (record->failures < std::numeric_limits<std::uint32_t>::max()) ++record->failures;
      (void)write_installed_record(channel.root, *record);
    }
  }
  // The rollback runs outside the record lock because roll_back_client takes that lock itself.
  // Example: failures at 1 with the previous launch still pending rises to 2, and a recorded
  // previous revision is restored.
  if (record && record->failures >= 2 && record->previous) (void)roll_back_client(channel);
  // Set for every launch, so the next launch counts this one if the flag is still set then.
  channel.launch_pending = true;
}

Status launch_client(Shell& shell, AppState& state, const LaunchServices& services, const LaunchWorld& world,
                     std::optional<LaunchLogin> login, bool classic) {
  const std::string channel_name = launch_channel_name(world.channel);
  const bool beta = channel_name == "beta";

  auto port = (beta ? state.beta_port : state.live_port).get();
  if (!port) return fail(server_not_running_text);
  auto bridge = state.require_bridge();
  if (!bridge) return fail(bridge.error());
  std::shared_ptr<ClientChannel> channel = (beta ? state.beta_channel : state.live_channel).get();

  // Only a beta launch whose channel exists is updated; the update's result is ignored, and a
  // client still "bundled" afterwards fails the launch.
  if (beta && channel) {
    std::string address = state.config.with([](const LauncherConfig& config) {
      return std::string(trim_unicode_whitespace(config.beta_update_url));
    });
    // Whatever the update's outcome (it reports it through its own events), the test below decides.
    if (!address.empty()) (void)run_client_update(*channel, address, false, services.update_options);
    if (read_client_info(*channel).source == "bundled") return fail(beta_not_downloaded_text);
  }

  // Looked at last, right before the ticket exists: the beta update above may take a while.
  if (services.listens_on && !services.listens_on(*port)) return fail(server_not_running_text);
  const std::string ticket = new_uuid_simple();
  // Filed under the channel's name, which the session routes compare against the channel of each
  // lookup.
  file_session_ticket(**bridge, ticket, std::move(login), channel_name);

  // Built once and shared by every later launch without its own environment.
  static const ProcessEnvironment process_environment;
  const Environment& environment = services.environment ? *services.environment : process_environment;
  const std::string query = game_query(ticket, classic, environment);
  const std::string site_url = state.config.with([](const LauncherConfig& config) { return config.site_url; });
  auto address = game_address(*port, query, game_fragment(world, site_url));
  if (!address) return fail(address.error());

  // Counted only after the address is built.
  if (channel) count_launch(*channel);

  const bool minimize = state.config.with([](const LauncherConfig& config) { return config.after_launch == "minimize"; });
  const std::vector<GameOrigin> origins = game_origins(state.live_port.get(), state.beta_port.get());
  std::shared_ptr<Opener> opener = services.opener;
  // The minimize comes before the game window opens, only when a main window exists, and its
  // failure does not stop the launch.
  return call_on_main_thread(shell, [&shell, minimize, origins, opener, address = std::move(*address), classic]() -> Status {
    if (minimize && shell.has_window("main")) (void)shell.minimize("main");
    return open_game_window(shell, opener, origins, address, classic);
  });
}

}  // namespace vessmark
