#pragma once
// Connects the bridge's Plugin Hub routes (GET launcher/plugins/all, POST launcher/hub/install and
// launcher/hub/remove) to the plugin hub. Until this runs those routes answer 404.
#include "bridge/bridge_state.hpp"
#include "context/builtin_config.hpp"

namespace vessmark {

// Any thread, once the bridge exists. `context` (the update public key) must outlive the bridge.
// The list and the install run to their end on the server worker that took the request.
void connect_plugin_hub(BridgeState& bridge, const AppContext& context);

}  // namespace vessmark
