#pragma once
// The launcher's 27 page commands, written out once for the tests: the permission tables are
// checked against this list, and the dispatcher's own name table against it too.
#include <array>
#include <string_view>

namespace vessmark::testing {

inline constexpr std::array<std::string_view, 27> launcher_command_names{
    "check_launcher_update", "clear_client", "client_info", "delete_profile", "fetch_news",
    "fetch_status", "fetch_worlds", "game_running", "get_config", "hub_install", "hub_list",
    "hub_remove", "install_launcher_update", "launch_game", "list_plugins", "load_profiles",
    "open_folder", "open_url", "ping_world", "rollback_client", "save_profile", "server_status",
    "set_config", "set_plugin_enabled", "take_deep_link", "update_client", "verify_account"};

}  // namespace vessmark::testing
