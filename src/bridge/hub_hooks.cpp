/*
 * Sets the three plugin-hub hooks on the bridge; the list and install capture a reference to the
 * context. Without app state nothing is set and those routes keep answering 404.
 */
#include "bridge/hub_hooks.hpp"

#include "hub/hub_install.hpp"
#include "hub/hub_list.hpp"
#include "hub/plugin_removal.hpp"

namespace vessmark {

void connect_plugin_hub(BridgeState& bridge, const AppContext& context) {
  AppState* state = bridge.state;
  if (state == nullptr) return;
  bridge.hooks.build_hub_list.set([state, &context]() -> Result<json::Free> {
    auto list = block_on_hub_list(*state, context);
    if (!list) return fail(list.error());
    return hub_list_to_free_json(*list);
  });
  bridge.hooks.hub_install.set(
      [state, &context](const std::string& id) { return block_on_hub_install(*state, context, id); });
  bridge.hooks.hub_remove.set([state](const std::string& id) { return hub_remove_plugin(*state, id); });
}

}  // namespace vessmark
