#include "hub/plugin_removal.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/os_error.hpp"
#include "hub/installed_plugins.hpp"
#include "hub/plugin_manifest.hpp"

namespace vessmark {
namespace fs = std::filesystem;

Status set_plugin_enabled_in_config(AppState& state, std::string_view id, bool enabled) {
  std::lock_guard writer(settings_writer_lock());
  LauncherConfig config = clone_launcher_config(state.config.get());
  std::erase_if(config.enabled_plugins, [id](const std::string& entry) { return entry == id; });
  if (enabled) config.enabled_plugins.emplace_back(id);
  return apply_launcher_config(state, std::move(config));
}

bool is_hub_install_folder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return false;
  return fs::is_regular_file(folder / ".hub", error);
}

Status hub_remove_plugin(AppState& state, std::string_view id) {
  auto context = get_plugin_context(state);
  if (!context) return fail(context.error());
  if (auto disabled = set_plugin_enabled_in_config(state, id, false); !disabled) return fail(disabled.error());

  const auto plugins = scan_installed_plugins(*context->roots, context->enabled);
  const bool listed_as_hub = std::any_of(plugins.begin(), plugins.end(), [id](const InstalledPlugin& plugin) {
    return plugin.manifest.id == id && plugin.source == "hub";
  });
  // The id must be a plain folder name before it is joined, and the folder at that name must
  // itself be a hub install: a hub plugin listed from a folder of another name leaves the user's
  // folder that bears its id untouched.
  if (!listed_as_hub || !is_valid_plugin_id(id)) return {};
  const fs::path folder = context->roots->user / std::string(id);
  if (!is_hub_install_folder(folder)) return {};
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) return fail(os_error_text(error));
  return {};
}

}  // namespace vessmark
