#pragma once
// The world switch that the game page asks for through the bridge: the world list is fetched again,
// the world found by its number, and the client relaunched in the `game` window with the ticket's
// login and the window's current frame. Failures reach every page as "switch-failed".
#include <cstdint>
#include <optional>

#include "app/app_state.hpp"
#include "bridge/bridge_state.hpp"
#include "commands/launch_services.hpp"
#include "commands/world_list.hpp"
#include "shell/shell.hpp"

namespace vessmark {

inline constexpr const char* switch_failed_event = "switch-failed";

// The relaunch login: the user name and password as they are, script and args only for a world
// that allows botting; none stays none. Any thread.
std::optional<LaunchLogin> switch_login(const std::optional<LaunchLogin>& login, const WorldEntry& entry);

// The whole switch, run to its end on the calling thread. A task's thread.
void switch_world_task(Shell& shell, AppState& state, const LaunchServices& services,
                       std::optional<LaunchLogin> login, std::int64_t world);

}  // namespace vessmark
