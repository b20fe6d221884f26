#pragma once
// install_launcher_update: check the feed again, download with progress, verify, unpack beside the
// running launcher, hide the windows, close the update gate, give up single instance, lend the
// local servers' listening sockets (they stop accepting), swap the folders, start the new launcher
// with the sockets and this launch's arguments, and end the process once the new launcher is up
// (its setup has succeeded).
// Every failure, also a new launcher that ends (its setup failed) or does not come up in time,
// leaves the running launcher, its folder, its ports and its claim to single instance as they were.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "app/app_state.hpp"
#include "launcher_update/launcher_updater.hpp"
#include "launcher_update/successor.hpp"
#include "shell/shell.hpp"

namespace vessmark {

inline constexpr const char* launcher_up_to_date_text = "the launcher is up to date";
inline constexpr const char* launcher_update_running_text = "a launcher update is already running";

struct LauncherUpdateServices {
  LauncherUpdateSettings settings;
  // Starts the new launcher, passing it `listeners`, and waits until it is up; fails when it cannot
  // start, ends or is late.
  std::function<Status(const std::vector<std::string>& arguments, std::span<const int> listeners)> start_successor =
      [](const std::vector<std::string>& arguments, std::span<const int> listeners) {
        return vessmark::start_successor(arguments, successor_wait_limit, successor_total_limit, listeners);
      };
  // Lend the local servers' listening sockets to the new launcher (the servers stop accepting and
  // keep them open; the descriptors to pass), and accept on them again when it does not come up.
  // Unset: nothing to hand over.
  std::function<Result<std::vector<int>>()> lend_ports;
  std::function<Status()> take_ports_back;
  // Once the new launcher is up, before this process ends: waits for the answers its servers are
  // still sending. Unset: nothing to wait for.
  std::function<void()> finish_answers;
  // How long the install waits for launches that are claiming single instance right now.
  std::chrono::milliseconds gate_wait_limit{10'000};
  // Where the update gate's locks lie; none: this user's own folder for them.
  std::optional<std::filesystem::path> gate_folder;
  // Ends the process with the code, without the event loop's orderly end. The program's never
  // returns; a test's records the call and returns.
  std::function<void(int exit_code)> end_process;
  // One install at a time.
  std::shared_ptr<std::atomic<bool>> installing = std::make_shared<std::atomic<bool>>(false);
};

// Ends the process at once with `exit_code`: nothing of the orderly end runs.
[[noreturn]] void end_process_now(int exit_code);

// The command's body. Answers only when the process was not ended (a test's end_process): "null".
// Blocks; a task of the runtime.
Result<std::string> install_launcher_update(AppState& state, Shell& shell, const LauncherUpdateServices& services);

}  // namespace vessmark
