#pragma once
// Setting up the launcher's updater from the player's `launcherUpdateUrl`, and the check command's
// answer. Each check and each install sets the updater up afresh, so a changed setting applies to
// the next one without a restart.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "context/builtin_config.hpp"
#include "core/result.hpp"
#include "launcher_update/release_feed.hpp"

namespace vessmark {

inline constexpr const char* launcher_updates_off_text = "launcher updates are off";

// What the updater takes from the program rather than from the settings.
struct LauncherUpdateSettings {
  std::string pubkey;  // base64 of the minisign public-key file the releases are signed for
  SemVer current_version;
  std::vector<std::string> args;               // this launch's arguments, program path first
  Result<std::filesystem::path> executable;    // the running launcher's file, or why it is unknown
};

// The settings of the running program: the built-in update key and version, this launch's
// arguments and the executable found at start. Any thread.
LauncherUpdateSettings launcher_update_settings(const AppContext& context, std::vector<std::string> args,
                                                Result<std::filesystem::path> executable);

// Copies `launcherUpdateUrl` under the config slot's lock and lets go before anything else.
// Nothing when launcher updates are off (a blank address); "bad launcher update URL: {}" when it is
// no absolute URL; the executable's error when the running program cannot be found. Any thread.
Result<std::optional<LauncherUpdater>> build_launcher_updater(AppState& state, const LauncherUpdateSettings& settings);

// {"version","currentVersion","notes","date"}, compact, notes and date null when the feed gave none.
// Any thread.
std::string write_launcher_update_info(const AvailableUpdate& update);

// The body of check_launcher_update: the info of a newer release, or null. Blocks for the feed
// request; any thread.
Result<std::string> check_launcher_update(AppState& state, const LauncherUpdateSettings& settings);

}  // namespace vessmark
