#pragma once
// Installing or updating one plugin from the Plugin Hub: every file is downloaded into a staging
// folder and checked against the signed index (size, SHA-256, the manifest), then the folder is
// swapped into place with its `.hub` marker and the plugin is turned on. One install at a time.
//
// Any thread; the install blocks its thread for its downloads.
#include <string_view>

#include "app/app_state.hpp"
#include "context/builtin_config.hpp"
#include "core/result.hpp"

namespace vessmark {

inline constexpr const char* hub_busy_text = "the Plugin Hub is busy with another install";

// Nothing on success, else the failure's text. `context` gives the update public key.
Status hub_install_plugin(AppState& state, const AppContext& context, std::string_view id);
// The same, run to its end on the calling thread (a local server's worker).
Status block_on_hub_install(AppState& state, const AppContext& context, std::string_view id);

}  // namespace vessmark
