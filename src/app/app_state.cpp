/*
 * Turns a deep link into JSON text, makes each required slot's emptiness a failure carrying that
 * slot's not-ready text, and applies a settings record in a fixed order: the file under the paths
 * slot's lock, then the presence configurer, then the config slot.
 */
#include "app/app_state.hpp"

#include "core/json_writer.hpp"

namespace vessmark {

std::string write_deep_link_json(const DeepLink& link) {
  json::Ordered value = json::Ordered::object();
  value["action"] = link.action;
  value["world"] = json::optional_value(link.world);
  return json::write_compact(value);
}

Result<AppPaths> AppState::require_paths() const {
  // `get` copies under the lock, so the check and the answer use one snapshot even if another
  // thread sets the slot meanwhile.
  auto value = paths.get();
  if (!value) return fail(paths_not_ready_text);
  return *value;
}

Result<std::shared_ptr<BridgeState>> AppState::require_bridge() const {
  auto value = bridge.get();
  if (!value) return fail(bridge_not_running_text);
  return value;
}

Result<std::shared_ptr<PluginRoots>> AppState::require_plugin_roots() const {
  auto value = plugin_roots.get();
  if (!value) return fail(plugins_not_ready_text);
  return value;
}

std::mutex& settings_writer_lock() {
  static std::mutex lock;
  return lock;
}

Status apply_launcher_config(AppState& state, LauncherConfig config) {
  // The paths lock is held over the write so that two writers cannot interleave on the file.
  auto written = state.paths.with([&config](const std::optional<AppPaths>& paths) -> Status {
    // With no paths yet, nothing is written, but the empty Status lets presence and memory still
    // take the record.
    if (!paths) return {};
    return store_launcher_config(paths->config_file, config);
  });
  if (!written) return written;
  if (state.configure_presence) state.configure_presence(config.discord_app_id, config.site_url);
  state.config.set(std::move(config));
  return {};
}

}  // namespace vessmark
