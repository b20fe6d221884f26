#include "commands/launch_bridge.hpp"

#include "bridge/bridge_state.hpp"
#include "commands/game_window.hpp"
#include "presence/presence_state.hpp"

namespace vessmark {

void connect_world_switch(BridgeState& bridge, TaskRuntime& runtime, Shell& shell, AppState& state,
                          std::shared_ptr<const LaunchServices> services) {
  bridge.hooks.spawn_switch_world_task.set(
      [&runtime, &shell, &state, services](std::int64_t world, std::optional<LaunchLogin> login) {
        spawn_switch_world(runtime, shell, state, services, std::move(login), world);
      });
}

WindowEventHandler game_window_event_handler(Shell& shell, std::shared_ptr<PresenceState> presence) {
  return [&shell, presence = std::move(presence), focused = false](const std::string& label,
                                                                    WindowEvent event) mutable {
    if (label != game_window_label) return;
    if (presence) on_game_window_event(*presence, event);
    bool now = focused;
    if (event == WindowEvent::focused) now = true;
    if (event == WindowEvent::unfocused || event == WindowEvent::destroyed) now = false;
    if (now != focused) {
      focused = now;
      // A page that cannot be told keeps its animations going: nothing else depends on it.
      (void)shell.emit(game_focus_event, now ? "true" : "false");
    }
    // A page that is not told keeps its last status line: nothing else depends on it.
    if (event == WindowEvent::destroyed) (void)shell.emit(game_closed_event, "null");
  };
}

}  // namespace vessmark
