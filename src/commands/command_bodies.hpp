#pragma once
// Each group of commands gives the dispatcher its bodies. Main thread, before the first call.
#include "commands/dispatcher.hpp"

namespace vessmark {

void add_settings_commands(Dispatcher& dispatcher);  // get_config, set_config
void add_desktop_commands(Dispatcher& dispatcher);   // server_status, game_running, take_deep_link
void add_channel_commands(Dispatcher& dispatcher);   // client_info, update_client, rollback_client, clear_client

}  // namespace vessmark
