/*
 * Answers the bridge's plugin routes. These give the list of enabled installed plugins with their
 * manifests, the host script, and single files from an enabled plugin's folder. They also give the
 * joined hub list, enable or disable a plugin in the settings, and install or remove a plugin
 * through the hub hooks. A plugin file is reached only by an id in the enabled list and a path
 * that passes the text check. A failed lookup answers 404, so a disabled plugin looks the same as
 * a missing one.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bridge/bridge_reply.hpp"
#include "bridge/bridge_routes.hpp"
#include "bridge/plugin_host_script_text.hpp"
#include "bridge/served_file.hpp"
#include "core/file_io.hpp"
#include "hub/installed_plugins.hpp"

namespace vessmark {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view plugins_prefix = "launcher/plugins/";

// Neither field is marked defaulted, unlike Notify's optional ones.
struct Enable {
  std::string id;
  bool enabled = false;
  static const json::RecordSpec<Enable>& json_spec() {
    static const json::RecordSpec<Enable> spec{
        "Enable", {json::field("id", &Enable::id), json::field("enabled", &Enable::enabled)}};
    return spec;
  }
};

struct Target {
  std::string id;
  static const json::RecordSpec<Target>& json_spec() {
    static const json::RecordSpec<Target> spec{"Target", {json::field("id", &Target::id)}};
    return spec;
  }
};

RouteError not_found() { return RouteError{404, not_found_text}; }

}  // namespace

std::string_view plugin_host_script() { return plugin_host_script_text; }

// Empty without app state, so every plugin then counts as disabled.
std::vector<std::string> read_enabled_plugins(const BridgeState& bridge) {
  if (bridge.state == nullptr) return {};
  return bridge.state->config.get().enabled_plugins;
}

// Disabled plugins are left out; a manifest without config gives null, so every entry has the same
// keys.
RouteResult bridge_get_plugins(BridgeState& bridge) {
  json::Free list = json::Free::array();
  if (bridge.plugin_roots) {
    for (const auto& plugin : scan_installed_plugins(*bridge.plugin_roots, read_enabled_plugins(bridge))) {
      if (!plugin.enabled) continue;
      const PluginManifest& m = plugin.manifest;
      json::Free entry = json::Free::object();
      entry["id"] = m.id;
      entry["name"] = m.name;
      entry["version"] = m.version;
      entry["description"] = m.description;
      entry["main"] = m.main;
      entry["permissions"] = m.permissions;
      entry["config"] = m.config ? *m.config : json::Free(nullptr);
      list.push_back(std::move(entry));
    }
  }
  return bridge_json_reply(json::Free{{"plugins", std::move(list)}});
}

RouteResult bridge_get_plugin_host() {
  ServerResponse response;
  response.body = std::string(plugin_host_script());
  return bridge_script_reply(std::move(response), "text/javascript");
}

// Empty for an unsafe path, an unknown id, a path that does not resolve (a missing file included),
// or one whose canonical form leaves the canonical plugin folder.
std::optional<fs::path> resolve_plugin_file(const PluginRoots& roots, std::string_view id, std::string_view file_path) {
  // The path is checked as text before it is joined to anything (no "..", no root, no drive, no
  // backslash, no control characters); the canonical check below then catches links that lead out.
  if (!is_safe_relative_path(file_path)) return std::nullopt;
  auto folder = find_plugin_folder(roots, id);
  if (!folder) return std::nullopt;
  std::error_code error;
  fs::path canonical_folder = fs::canonical(*folder, error);
  if (error) return std::nullopt;
  fs::path canonical_file = fs::canonical(canonical_folder / std::string(file_path), error);
  if (error) return std::nullopt;
  // Both sides are canonical, so a link inside the folder that points outside is caught here.
  if (!path_lies_inside(canonical_file, canonical_folder)) return std::nullopt;
  return canonical_file;
}

RouteResult bridge_get_plugin_file(BridgeState& bridge, std::string_view path) {
  // The path must be longer than the prefix: "launcher/plugins/" alone answers 404.
  if (path.size() <= plugins_prefix.size() || path.substr(0, plugins_prefix.size()) != plugins_prefix) {
    return std::unexpected(not_found());
  }
  std::string_view rest = path.substr(plugins_prefix.size());
  std::size_t slash = rest.find('/');
  // A rest without a slash names no file; "launcher/plugins/a/" goes on with an empty file path.
  if (slash == std::string_view::npos) return std::unexpected(not_found());
  std::string id(rest.substr(0, slash));
  std::string_view file_path = rest.substr(slash + 1);
  auto enabled = read_enabled_plugins(bridge);
  // The id is matched exactly against the settings' enabled list before any folder lookup.
  if (std::find(enabled.begin(), enabled.end(), id) == enabled.end()) return std::unexpected(not_found());
  if (!bridge.plugin_roots) return std::unexpected(not_found());
  // The same text check and the same file rule as resolve_plugin_file; the file is opened once
  // and sent from disk as the page reads it.
  if (!is_safe_relative_path(file_path)) return std::unexpected(not_found());
  auto folder = find_plugin_folder(*bridge.plugin_roots, id);
  if (!folder) return std::unexpected(not_found());
  auto file = open_served_file(*folder, file_path);
  if (!file) {
    // A missing file answers 404 like an unknown plugin; other open failures answer 500 with their
    // text.
    if (file.error().not_found) return std::unexpected(not_found());
    return std::unexpected(RouteError{500, file.error().text});
  }
  if (file->size > plugin_file_cap) return std::unexpected(io_error_reply(EFBIG));
  // Only a name ending in ".json" is served as JSON; anything else goes as JavaScript, whatever
  // its extension.
  bool is_json = file_path.size() >= 5 && file_path.substr(file_path.size() - 5) == ".json";
  ServerResponse response;
  response.file = std::make_shared<RegularFile>(std::move(*file));
  return bridge_script_reply(std::move(response), is_json ? "application/json" : "text/javascript");
}

RouteResult bridge_get_all_plugins(BridgeState& bridge) {
  auto build = bridge.hooks.build_hub_list.get();
  // The joined list comes with the plugin hub; until the program connects it there is no route.
  if (!build) return std::unexpected(not_found());
  auto list = build();
  // A failed build still answers 200, with the error text and an empty plugin list.
  if (!list) return bridge_json_reply(json::Free{{"error", list.error()}, {"plugins", json::Free::array()}});
  return bridge_json_reply(*list);
}

RouteResult bridge_post_enable_plugin(BridgeState& bridge, const ServerRequest& request) {
  auto body = read_request_body_capped(request, small_body_cap);
  if (!body) return std::unexpected(body.error());
  auto enable = json::read_record_text(*body, Enable::json_spec());
  if (!enable) return std::unexpected(RouteError{400, enable.error().text()});
  if (!bridge.plugin_roots || !find_plugin_folder(*bridge.plugin_roots, enable->id)) {
    return std::unexpected(RouteError{404, "no plugin called " + enable->id});
  }
  if (bridge.state == nullptr) return std::unexpected(RouteError{500, paths_not_ready_text});
  // One writer at a time, so that two changes of the settings made together both survive.
  std::lock_guard writer(settings_writer_lock());
  LauncherConfig config = clone_launcher_config(bridge.state->config.get());
  // Erasing first keeps the id at most once: enabling an enabled plugin moves it to the end, and
  // disabling an absent one still rewrites the settings unchanged.
  std::erase(config.enabled_plugins, enable->id);
  if (enable->enabled) config.enabled_plugins.push_back(enable->id);
  if (auto applied = apply_launcher_config(*bridge.state, std::move(config)); !applied) {
    return std::unexpected(RouteError{500, applied.error()});
  }
  return bridge_ok_reply();
}

RouteResult bridge_post_hub_action(BridgeState& bridge, const ServerRequest& request, HubAction action) {
  // The hook is fetched before the body is read, so an unconnected hub answers 404 even for a bad
  // body.
  auto act = action == HubAction::install ? bridge.hooks.hub_install.get() : bridge.hooks.hub_remove.get();
  // Install and removal come with the plugin hub; until the program connects them there is no route.
  if (!act) return std::unexpected(not_found());
  auto body = read_request_body_capped(request, small_body_cap);
  if (!body) return std::unexpected(body.error());
  auto target = json::read_record_text(*body, Target::json_spec());
  if (!target) return std::unexpected(RouteError{400, target.error().text()});
  // A failed install or removal answers 409 with the hook's text.
  if (auto done = act(target->id); !done) return std::unexpected(RouteError{409, done.error()});
  return bridge_ok_reply();
}

}  // namespace vessmark
