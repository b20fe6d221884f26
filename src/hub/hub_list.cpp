/*
 * Builds the plugin list: every installed plugin becomes a row matched by id against the hub's
 * checked entries, and each hub entry that is not installed is added as an uninstalled row. The
 * whole list is then stably sorted by the name's sort key. An off hub or a failed fetch is stored
 * in error and never hides the installed rows. A single template serves both JSON forms, so they
 * carry the same keys.
 */
#include "hub/hub_list.hpp"

#include <algorithm>

#include "core/task_runtime.hpp"
#include "core/utf8.hpp"
#include "hub/hub_index.hpp"
#include "hub/installed_plugins.hpp"
#include "hub/name_sort_key.hpp"
#include "updater/updater_pubkey.hpp"

namespace vessmark {
namespace {

// An absent value becomes JSON null rather than a missing key, so every row has the same set of
// keys.
template <class Json>
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

template <class Json>
Json entry_to_json(const PluginListEntry& entry) {
  Json row = Json::object();
  row["id"] = entry.id;
  row["name"] = entry.name;
  row["author"] = entry.author;
  row["description"] = entry.description;
  row["permissions"] = entry.permissions;
  row["version"] = optional_text<Json>(entry.version);
  row["latest"] = optional_text<Json>(entry.latest);
  row["source"] = optional_text<Json>(entry.source);
  row["installed"] = entry.installed;
  row["enabled"] = entry.enabled;
  row["update"] = entry.update;
  row["removable"] = entry.removable;
  row["problem"] = optional_text<Json>(entry.problem);
  return row;
}

template <class Json>
Json list_to_json(const HubList& list) {
  Json rows = Json::array();
  for (const PluginListEntry& entry : list.plugins) rows.push_back(entry_to_json<Json>(entry));
  Json out = Json::object();
  out["plugins"] = std::move(rows);
  out["error"] = optional_text<Json>(list.error);
  return out;
}

// The manifest fields are moved out, so the scanned plugin is left hollow; latest is set only when
// the hub lists the same id.
PluginListEntry installed_row(InstalledPlugin& plugin, const std::vector<HubPlugin>& hub) {
  PluginListEntry row;
  const HubPlugin* match = nullptr;
  for (const HubPlugin& entry : hub) {
    if (entry.id == plugin.manifest.id) {
      match = &entry;
      break;
    }
  }
  row.id = std::move(plugin.manifest.id);
  row.name = std::move(plugin.manifest.name);
  row.author = std::move(plugin.manifest.author);
  row.description = std::move(plugin.manifest.description);
  row.permissions = std::move(plugin.manifest.permissions);
  row.version = std::move(plugin.manifest.version);
  if (match) row.latest = match->version;
  row.installed = true;
  row.enabled = plugin.enabled;
  // No ordering of versions: any other text, older or newer, is offered as an update.
  row.update = match && match->version != *row.version;
  // Worked out before source is moved on the next line; only a hub install may be removed.
  row.removable = plugin.source == "hub";
  row.source = std::move(plugin.source);
  row.problem = std::move(plugin.problem);
  return row;
}

// An uninstalled row has no version, source or problem (null in JSON), all four flags stay false,
// and latest holds the hub's version.
PluginListEntry hub_row(HubPlugin& entry) {
  PluginListEntry row;
  row.id = std::move(entry.id);
  row.name = std::move(entry.name);
  row.author = std::move(entry.author);
  row.description = std::move(entry.description);
  row.permissions = std::move(entry.permissions);
  row.latest = std::move(entry.version);
  return row;
}

}  // namespace

// "  " counts as off, the same as "".
bool is_hub_off(const std::string& hub_url) { return trim_unicode_whitespace(hub_url).empty(); }

Result<HubList> build_hub_list(AppState& state, const AppContext& context) {
  auto plugin_context = get_plugin_context(state);
  if (!plugin_context) return fail(plugin_context.error());
  const auto public_key = read_updater_pubkey(context);

  HubList list;
  std::vector<HubPlugin> hub;
  // Off, fetched or failed: only the fetched case fills hub; the other two leave it empty and
  // record the reason.
  if (is_hub_off(plugin_context->hub_url)) {
    list.error = hub_off_text;
  } else if (auto fetched = fetch_hub_index(plugin_context->hub_url, public_key)) {
    hub = std::move(*fetched);
  } else {
    list.error = fetched.error();
  }

  auto installed = scan_installed_plugins(*plugin_context->roots, plugin_context->enabled);
  for (InstalledPlugin& plugin : installed) list.plugins.push_back(installed_row(plugin, hub));
  // Installed rows come first, so an installed id keeps its installed row and the hub entry is not
  // added again; each check scans the whole list.
  for (HubPlugin& entry : hub) {
    const bool listed = std::any_of(list.plugins.begin(), list.plugins.end(),
                                    [&entry](const PluginListEntry& row) { return row.id == entry.id; });
    if (!listed) list.plugins.push_back(hub_row(entry));
  }

  std::vector<std::pair<std::string, PluginListEntry>> keyed;
  keyed.reserve(list.plugins.size());
  // Each key is computed once per row. stable_sort keeps rows with equal keys in the order they
  // were added, with installed rows before hub rows.
  for (PluginListEntry& row : list.plugins) keyed.emplace_back(name_sort_key(row.name), std::move(row));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.plugins.clear();
  for (auto& [key, row] : keyed) list.plugins.push_back(std::move(row));
  return list;
}

Result<HubList> block_on_hub_list(AppState& state, const AppContext& context) {
  return block_on([&] { return build_hub_list(state, context); });
}

// Same rows with keys in declared order, for command answers; the next line gives sorted keys.
nlohmann::ordered_json hub_list_to_json(const HubList& list) { return list_to_json<nlohmann::ordered_json>(list); }
nlohmann::json hub_list_to_free_json(const HubList& list) { return list_to_json<nlohmann::json>(list); }

}  // namespace vessmark
