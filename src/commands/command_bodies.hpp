#pragma once
// Each group of commands gives the dispatcher its bodies. Main thread, before the first call.
#include <memory>

#include "commands/command_services.hpp"
#include "commands/dispatcher.hpp"
#include "commands/launch_services.hpp"
#include "context/builtin_config.hpp"

namespace vessmark {

void add_settings_commands(Dispatcher& dispatcher);  // get_config, set_config
// load_profiles, save_profile, delete_profile
void add_profile_commands(Dispatcher& dispatcher, CommandServices services);
// verify_account, ping_world
void add_account_commands(Dispatcher& dispatcher, CommandServices services);
// open_url, open_folder, server_status, game_running, take_deep_link
void add_desktop_commands(Dispatcher& dispatcher, CommandServices services);
// launch_game, fetch_worlds, fetch_status, fetch_news
void add_launch_commands(Dispatcher& dispatcher, std::shared_ptr<const LaunchServices> services);
// client_info, update_client, rollback_client, clear_client
void add_channel_commands(Dispatcher& dispatcher);
// list_plugins, set_plugin_enabled, hub_list, hub_install, hub_remove; `context` (which must
// outlive the dispatcher) gives the hub its update public key.
void add_plugin_commands(Dispatcher& dispatcher, const AppContext& context);

}  // namespace vessmark
