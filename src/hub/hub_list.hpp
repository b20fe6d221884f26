#pragma once
// The one list of every plugin the launcher knows: the installed plugins joined with the Plugin
// Hub's signed index. A failure of the hub does not hide the installed plugins; it travels in
// `error` beside them.
//
// Any thread; the build blocks its thread while the index is fetched.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "context/builtin_config.hpp"
#include "core/result.hpp"

namespace vessmark {

struct PluginListEntry {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::vector<std::string> permissions;
  std::optional<std::string> version;
  std::optional<std::string> latest;
  std::optional<std::string> source;
  bool installed = false;
  bool enabled = false;
  bool update = false;
  bool removable = false;
  std::optional<std::string> problem;

  bool operator==(const PluginListEntry&) const = default;
};

struct HubList {
  std::vector<PluginListEntry> plugins;
  std::optional<std::string> error;
};

inline constexpr const char* hub_off_text = "the Plugin Hub is off (no address in Settings)";

// True when the Plugin Hub address, without white space at both ends, is empty.
bool is_hub_off(const std::string& hub_url);

// Fails only with "plugins are not ready". `context` gives the update public key.
Result<HubList> build_hub_list(AppState& state, const AppContext& context);
// The same, run to its end on the calling thread (a local server's worker).
Result<HubList> block_on_hub_list(AppState& state, const AppContext& context);

// The list with its keys in declared order (command answers), or sorted (the bridge's free values).
nlohmann::ordered_json hub_list_to_json(const HubList& list);
nlohmann::json hub_list_to_free_json(const HubList& list);

}  // namespace vessmark
