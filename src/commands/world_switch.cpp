/*
 * Switches the game client to another world as a background task. The world list is fetched again
 * and the requested id is picked from it. The client is then relaunched through launch_client,
 * with a login fitted to that world and the game window's current frame. spawn_switch_world hands
 * the work to the task runtime. switch_world_task runs it and turns any failure into the
 * switch-failed event, with the error text as its JSON payload, so no caller receives a return
 * value.
 */
#include "commands/world_switch.hpp"

#include "commands/client_launch.hpp"
#include "commands/game_window.hpp"
#include "commands/launch_bridge.hpp"
#include "commands/main_thread_call.hpp"
#include "core/json_writer.hpp"

namespace vessmark {
namespace {

// Copies the list entry field by field into the launch target; the entry's id is not part of the
// target.
LaunchWorld launch_world_of(const WorldEntry& entry) {
  LaunchWorld world;
  world.host = entry.host;
  world.port = entry.port;
  world.members = entry.members;
  world.botting = entry.botting;
  world.socket_url = entry.socket_url;
  world.website_url = entry.website_url;
  world.channel = entry.channel;
  return world;
}

Status switch_world(Shell& shell, AppState& state, const LaunchServices& services, const std::optional<LaunchLogin>& login,
                    std::int64_t world) {
  // The fetch and the search work on a copy of the configuration, so state.config is not read
  // again while the request runs.
  const LauncherConfig config = clone_launcher_config(state.config.get());
  auto list = fetch_world_list(config.worlds_url, services.http_options);
  if (!list) return fail(list.error());
  const WorldEntry* found = nullptr;
  for (const auto& entry : *list) {
    if (entry.id == world) {
      found = &entry;
      break;
    }
  }
  // The first entry with a matching id wins; an id missing from the freshly fetched list fails
  // before anything is relaunched.
  if (found == nullptr) return fail("world " + std::to_string(world) + " isn't in the world list");
  const LaunchWorld target = launch_world_of(*found);
  std::optional<LaunchLogin> relaunch_login = switch_login(login, *found);
  // The relaunch keeps the frame the player has now; without a game window it is frameless.
  const bool classic = call_on_main_thread(shell, [&shell]() -> Result<bool> {
                         if (!shell.has_window(game_window_label)) return false;
                         return shell.has_decorations(game_window_label);
                       }).value_or(false);
  return launch_client(shell, state, services, target, std::move(relaunch_login), classic);
}

}  // namespace

std::optional<LaunchLogin> switch_login(const std::optional<LaunchLogin>& login, const WorldEntry& entry) {
  if (!login) return std::nullopt;
  LaunchLogin relaunch = *login;
  if (!entry.botting) {
    relaunch.script.clear();
    relaunch.args.clear();
  }
  return relaunch;
}

void switch_world_task(Shell& shell, AppState& state, const LaunchServices& services, std::optional<LaunchLogin> login,
                       std::int64_t world) {
  auto switched = switch_world(shell, state, services, login, world);
  if (!switched) (void)shell.emit(switch_failed_event, json::write_compact(json::Free(switched.error())));
}

void spawn_switch_world(TaskRuntime& runtime, Shell& shell, AppState& state,
                        std::shared_ptr<const LaunchServices> services, std::optional<LaunchLogin> login,
                        std::int64_t world) {
  // shell and state are captured by reference and must outlive the task; services travels as a
  // shared pointer, and login and world by value.
  runtime.spawn([&shell, &state, services = std::move(services), login = std::move(login), world]() mutable {
    switch_world_task(shell, state, *services, std::move(login), world);
  });
}

}  // namespace vessmark
