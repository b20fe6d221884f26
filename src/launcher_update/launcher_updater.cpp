/*
 * Builds a fresh updater from the configured launcher update URL for each request, and turns a
 * found release into the check command's compact JSON. check_launcher_update chains
 * build_launcher_updater, check_launcher_release and write_launcher_update_info, answering null
 * when updates are off or nothing newer exists.
 */
#include "launcher_update/launcher_updater.hpp"

#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "updater/updater_pubkey.hpp"

namespace vessmark {

LauncherUpdateSettings launcher_update_settings(const AppContext& context, std::vector<std::string> args,
                                                Result<std::filesystem::path> executable) {
  // A key that cannot be read is kept as an empty string rather than failing the settings.
  return LauncherUpdateSettings{read_updater_pubkey(context).value_or(""), context.package.version, std::move(args),
                                std::move(executable)};
}

Result<std::optional<LauncherUpdater>> build_launcher_updater(AppState& state, const LauncherUpdateSettings& settings) {
  // Trimming runs inside the config callback, so an address of only whitespace counts as blank and
  // turns updates off.
  const std::string address = state.config.with(
      [](const LauncherConfig& config) { return std::string(trim_unicode_whitespace(config.launcher_update_url)); });
  if (address.empty()) return std::nullopt;
  auto feed = Url::parse(address);
  if (!feed) return fail("bad launcher update URL: " + feed.error());
  // The URL is checked before the executable, so a bad address is reported even when the running
  // program is unknown.
  if (!settings.executable) return fail(settings.executable.error());
  return LauncherUpdater{std::move(*feed), std::chrono::seconds(20), settings.current_version, settings.pubkey,
                         settings.args, *settings.executable};
}

std::string write_launcher_update_info(const AvailableUpdate& update) {
  json::Ordered info = json::Ordered::object();
  info["version"] = update.version;
  info["currentVersion"] = update.current_version;
  info["notes"] = update.notes ? json::Ordered(*update.notes) : json::Ordered(nullptr);
  info["date"] = update.date ? json::Ordered(release_date_text(*update.date)) : json::Ordered(nullptr);
  return json::write_compact(info);
}

Result<std::string> check_launcher_update(AppState& state, const LauncherUpdateSettings& settings) {
  auto updater = build_launcher_updater(state, settings);
  if (!updater) return fail(updater.error());
  if (!*updater) return std::string("null");
  auto update = check_launcher_release(**updater);
  if (!update) return fail(update.error());
  if (!*update) return std::string("null");
  return write_launcher_update_info(**update);
}

}  // namespace vessmark
