#pragma once
// The access table: for each command key, the grants under which a page may call it. Resolved once
// from the windows' capabilities and the permission table while the application context is built;
// read-only afterwards, so any thread may read it without a lock.
//
// Command keys: the program's own commands by their bare names ("launch_game"), the shell's as
// "plugin:<module>|<command>", the module being the manifest's name without a leading "core:"
// ("plugin:window|close").
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/permission_table.hpp"
#include "context/url_pattern.hpp"

namespace vessmark {

struct CommandGrant {
  std::optional<UrlPattern> remote;            // absent: local pages only
  std::vector<std::string> window_patterns;    // tested against the calling window's label
  std::vector<std::string> webview_patterns;   // tested against the calling web view's label
  std::optional<std::size_t> scope_ref;        // an entry of command_scopes
};

struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::size_t, CommandScope> command_scopes;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> global_scopes;
  bool checks_own_commands = false;
};

// What one window's pages may call: the permissions (references as a capability writes them: a bare
// identifier names the program's manifest, "core:window:allow-close" a shell manifest's permission,
// "core:default" a set) for pages of the listed origins.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;  // URL patterns (url_pattern.hpp)
  std::vector<std::string> permissions;
};

// The two capabilities of the launcher: "main" for the launcher's own pages, "game" for the game
// client's page, whose remote origins follow the ports the live and beta servers listen on.
std::vector<Capability> launcher_capabilities(std::span<const std::string_view> program_commands);

// The key a page calls a manifest's command by. Any thread.
std::string command_key(std::string_view manifest, std::string_view command);

// Expands every capability's permissions and appends its grants to each command key: the local
// grant first, then one per remote pattern in order. A reference or pattern that does not resolve
// is a programming error: it throws. Context thread at start.
AccessTable resolve_access_table(const PermissionTable& permissions, std::span<const Capability> capabilities);

}  // namespace vessmark
