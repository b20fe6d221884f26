#pragma once
// Turning a plugin on or off in the settings, and removing a plugin: it is always turned off, and
// its folder is deleted only when a hub install put it into the user plugin folder.
//
// Any thread; both run to their end on the caller's thread (no network).
#include <filesystem>
#include <string_view>

#include "app/app_state.hpp"
#include "core/result.hpp"

namespace vessmark {

// Removes every `enabledPlugins` entry equal to `id` and, when `enabled`, appends it once at the
// end; then saves the settings (also when nothing changed). The whole copy-change-apply holds the
// settings-writer lock, so a concurrent change is not lost. Does not look at the plugin folders.
Status set_plugin_enabled_in_config(AppState& state, std::string_view id, bool enabled);

// "plugins are not ready" before setup stored the folders; the settings' error before anything is
// deleted; the I/O error's text when the folder of a hub plugin cannot be deleted.
Status hub_remove_plugin(AppState& state, std::string_view id);

// True when `folder` is a hub install: a real folder (not a link) holding a regular `.hub` file.
bool is_hub_install_folder(const std::filesystem::path& folder);

}  // namespace vessmark
