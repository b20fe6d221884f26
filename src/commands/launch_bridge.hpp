#pragma once
// Where the launch meets the bridge and presence of the local servers: letting the bridge's
// switch-world route start the switch, and the game window's events.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "bridge/bridge_state.hpp"
#include "core/task_runtime.hpp"
#include "shell/shell.hpp"

namespace vessmark {

struct LaunchServices;

// Starts the world switch on the runtime without waiting for it (the bridge answers at once). The
// shell, state and runtime must outlive the runtime's tasks. Any thread. (Defined with the switch.)
void spawn_switch_world(TaskRuntime& runtime, Shell& shell, AppState& state,
                        std::shared_ptr<const LaunchServices> services, std::optional<LaunchLogin> login,
                        std::int64_t world);

// Lets the bridge's switch-world route start the switch. Once the bridge exists; any thread.
void connect_world_switch(BridgeState& bridge, TaskRuntime& runtime, Shell& shell, AppState& state,
                          std::shared_ptr<const LaunchServices> services);

// The event that tells the pages whether the game window has the input focus (payload true or
// false): the launcher's page rests its animations while the player is in the game.
inline constexpr const char* game_focus_event = "game-focus";

// The event that tells the pages the game window has closed (payload null): a status line about
// the game window goes with it.
inline constexpr const char* game_closed_event = "game-closed";

// The shell's window-event handler for the game window: its events go to Discord presence, which
// forgets the activity when the window is destroyed, each change of its focus goes to the pages as
// `game_focus_event` (false too when the window goes while it has the focus), and its end goes to
// them as `game_closed_event`; other windows' events are ignored. The shell must outlive the
// handler. Main thread.
WindowEventHandler game_window_event_handler(Shell& shell, std::shared_ptr<PresenceState> presence);

}  // namespace vessmark
