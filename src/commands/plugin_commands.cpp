// The plugin commands of the launcher's pages: the installed list, turning a plugin on or off,
// the list joined with the Plugin Hub, and a hub install and removal.
#include "commands/command_bodies.hpp"
#include "core/json_writer.hpp"
#include "hub/hub_install.hpp"
#include "hub/hub_list.hpp"
#include "hub/installed_plugins.hpp"
#include "hub/plugin_removal.hpp"

namespace vessmark {
namespace {

// One row of `list_plugins`. `config` is left out altogether when the manifest has none; when
// present it is the value as read, so its object keys come out sorted.
json::Ordered installed_plugin_json(const InstalledPlugin& plugin) {
  const PluginManifest& manifest = plugin.manifest;
  json::Ordered row = json::Ordered::object();
  row["id"] = manifest.id;
  row["name"] = manifest.name;
  row["version"] = manifest.version;
  row["description"] = manifest.description;
  row["author"] = manifest.author;
  row["main"] = manifest.main;
  row["permissions"] = manifest.permissions;
  if (manifest.config) row["config"] = json::Ordered(*manifest.config);
  row["source"] = plugin.source;
  row["enabled"] = plugin.enabled;
  row["problem"] = json::optional_value(plugin.problem);
  return row;
}

Result<std::string> null_or(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

}  // namespace

void add_plugin_commands(Dispatcher& dispatcher, const AppContext& app_context) {
  dispatcher.add("list_plugins", [](CommandContext& context) -> Result<std::string> {
    const std::vector<std::string> enabled = context.state.config.get().enabled_plugins;
    auto roots = context.state.require_plugin_roots();
    if (!roots) return fail(roots.error());
    json::Ordered rows = json::Ordered::array();
    for (const InstalledPlugin& plugin : scan_installed_plugins(**roots, enabled)) {
      rows.push_back(installed_plugin_json(plugin));
    }
    return json::write_compact(rows);
  });

  dispatcher.add("set_plugin_enabled", [](CommandContext& context) -> Result<std::string> {
    auto id = context.args.text("id");
    if (!id) return fail(id.error());
    auto enabled = context.args.boolean("enabled");
    if (!enabled) return fail(enabled.error());
    return null_or(set_plugin_enabled_in_config(context.state, *id, *enabled));
  });

  dispatcher.add("hub_list", [&app_context](CommandContext& context) -> Result<std::string> {
    auto list = build_hub_list(context.state, app_context);
    if (!list) return fail(list.error());
    return json::write_compact(hub_list_to_json(*list));
  });

  dispatcher.add("hub_install", [&app_context](CommandContext& context) -> Result<std::string> {
    auto id = context.args.text("id");
    if (!id) return fail(id.error());
    return null_or(hub_install_plugin(context.state, app_context, *id));
  });

  dispatcher.add("hub_remove", [](CommandContext& context) -> Result<std::string> {
    auto id = context.args.text("id");
    if (!id) return fail(id.error());
    return null_or(hub_remove_plugin(context.state, *id));
  });
}

}  // namespace vessmark
