/*
 * Builds the table that decides which pages may call which commands. launcher_capabilities
 * describes the game and main windows, and command_key names each command the way a page calls it.
 * resolve_access_table expands every capability's permission references through the permission
 * table into per-key lists of grants.
 */
#include "context/access_table.hpp"

#include <stdexcept>

namespace vessmark {
namespace {

constexpr std::string_view core_prefix = "core:";

}  // namespace

std::vector<Capability> launcher_capabilities(std::span<const std::string_view> program_commands) {
  Capability game;
  game.identifier = "game-window";
  game.windows = {"game"};
  // Both names of the loopback host, on the ports the servers really listen on (normally 43610
  // and 43611): the beta page and a server that had to take another port keep their grants.
  game.remote_urls = {"http://127.0.0.1:{live}/*", "http://localhost:{live}/*", "http://127.0.0.1:{beta}/*",
                      "http://localhost:{beta}/*"};
  game.permissions = {"core:window:allow-close",        "core:window:allow-minimize",
                      "core:window:allow-set-fullscreen", "core:window:allow-set-title",
                      "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"};

  Capability main;
  main.identifier = "main-window";
  main.windows = {"main"};
  for (const std::string_view command : program_commands) {
    // Each program command gets its allow permission, so the main window may call every command
    // the dispatcher answers; for example, launch_game becomes allow-launch-game.
    main.permissions.push_back(permission_identifier("allow", command));
  }
  main.permissions.insert(main.permissions.end(),
                          {"core:default", "core:window:allow-close", "core:window:allow-minimize",
                           "core:window:allow-start-dragging"});
  // In this order the keys that both windows hold list the game window's grants first.
  return {game, main};
}

std::string command_key(std::string_view manifest, std::string_view command) {
  // Examples: (the program's manifest, launch_game) gives launch_game; (core:window, close) gives
  // plugin:window|close; (deep-link, get_current) gives plugin:deep-link|get_current.
  if (manifest == app_manifest_name) return std::string(command);
  if (manifest.starts_with(core_prefix)) manifest.remove_prefix(core_prefix.size());
  std::string key = "plugin:";
  key += manifest;
  key += '|';
  key += command;
  return key;
}

AccessTable resolve_access_table(const PermissionTable& permissions, std::span<const Capability> capabilities) {
  AccessTable table;
  for (const Capability& capability : capabilities) {
    std::vector<CommandGrant> grants;
    // The local grant carries no URL pattern; each remote pattern adds one grant for the same
    // windows and web views.
    if (capability.local) grants.push_back({std::nullopt, capability.windows, capability.webviews, std::nullopt});
    for (const auto& url : capability.remote_urls) {
      auto pattern = UrlPattern::compile(url);
      if (!pattern) throw std::logic_error(pattern.error());
      grants.push_back({std::move(*pattern), capability.windows, capability.webviews, std::nullopt});
    }
    // Bare references resolve in the program's manifest. Duplicates are dropped only within one
    // reference, so a command reached by two references of the same capability gets that
    // capability's grants appended twice.
    for (const auto& reference : capability.permissions) {
      for (const auto& [manifest, permission] :
           resolve_permission(permissions, app_manifest_name, reference)) {
        if (permission->scope) {
          throw std::logic_error("scoped permission " + permission->identifier + " is not supported");
        }
        for (const auto& command : permission->commands.allow) {
          // operator[] creates the key even when grants is empty, as happens for a capability that
          // is not local and has no remote URLs.
          auto& list = table.allowed[command_key(manifest, command)];
          list.insert(list.end(), grants.begin(), grants.end());
        }
        for (const auto& command : permission->commands.deny) {
          auto& list = table.denied[command_key(manifest, command)];
          list.insert(list.end(), grants.begin(), grants.end());
        }
      }
    }
  }
  table.checks_own_commands = permissions.contains(app_manifest_name);
  return table;
}

}  // namespace vessmark
