#pragma once
// The state behind the bridge, shared by both local servers and the commands: the launcher token,
// both client channels, presence, the plugin folders, the ticket map and the open game log.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/app_state.hpp"
#include "bridge/http_message.hpp"
#include "core/file_descriptor.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace vessmark {

class Shell;
class ClientChannel;
struct PresenceState;
struct PluginRoots;

struct LaunchLogin {
  std::string username;
  std::string password;
  std::string script;
  std::string args;
  bool operator==(const LaunchLogin&) const = default;
};

struct SessionTicket {
  std::optional<LaunchLogin> login;
  bool used = false;
  // The channel whose server the game address names: only that server redeems the ticket, so a
  // program that got hold of a ticket meant for another port learns nothing with it here.
  std::string channel;
};

// Where the bridge writes: the logs folder (game.log) and the screenshots folder. Each computes
// the path only, or answers the shell's text when the system cannot name it.
struct BridgeFolders {
  std::function<Result<std::filesystem::path>()> logs_dir;
  std::function<Result<std::filesystem::path>()> screenshots_dir;
};

// The game window as the notify route needs it.
struct GameWindowFocus {
  bool exists = false;
  bool focused = false;
};

// Work that belongs to later layers, reached through hooks the program sets. Each may be set or
// replaced at any time, from any thread.
struct BridgeHooks {
  // Starts the world switch as a detached task and returns at once; it reports failures through
  // the `switch-failed` event.
  Slot<std::function<void(std::int64_t world, std::optional<LaunchLogin> login)>> spawn_switch_world_task;
  // The joined plugin list of GET launcher/plugins/all: the object to answer (keys `plugins` and
  // `error`), or the failure as a whole. Runs to its end on the calling worker.
  Slot<std::function<Result<json::Free>()>> build_hub_list;
  // POST launcher/hub/install and launcher/hub/remove, given the plugin id.
  Slot<std::function<Status(const std::string& id)>> hub_install;
  Slot<std::function<Status(const std::string& id)>> hub_remove;
};

struct BridgeState {
  Shell* const app;        // events, notifications and windows; null in tests that need none
  AppState* const state;   // the settings and the settings writer
  const std::string launcher_version;
  const std::string token;  // never changes; read without a lock
  const std::shared_ptr<ClientChannel> live;
  const std::shared_ptr<ClientChannel> beta;
  const std::shared_ptr<PresenceState> presence;
  const std::shared_ptr<PluginRoots> plugin_roots;
  const BridgeFolders folders;

  std::mutex tickets_mutex;
  std::unordered_map<std::string, SessionTicket> tickets;  // guarded by tickets_mutex

  // The open game.log, filled by the first batch that opens it and kept for the process's life
  // (replaced only when the file reaches its cap and moves to game.log.1).
  std::mutex game_log_mutex;
  FileDescriptor game_log;          // guarded by game_log_mutex
  std::uint64_t game_log_size = 0;  // bytes in the open game.log; guarded by game_log_mutex
  // A batch that would take game.log past this many bytes first moves it to game.log.1 and
  // starts a new one. Tests set a small cap before the first batch.
  std::uint64_t game_log_cap = std::uint64_t{64} << 20;

  BridgeHooks hooks;

  // Screenshots received and written at this moment, each up to 32 MiB; see take_screenshot_place.
  std::atomic<int> screenshots_in_progress{0};

  // Asks the main thread whether the game window exists and has the input focus; a query the main
  // thread does not answer within `focus_query_limit` counts as not focused (the window's existence
  // is known without the main thread).
  std::function<GameWindowFocus()> game_window_focus;
  std::chrono::milliseconds focus_query_limit{2000};

  BridgeState(Shell* app, AppState* state, std::string launcher_version, std::string token,
              std::shared_ptr<ClientChannel> live, std::shared_ptr<ClientChannel> beta,
              std::shared_ptr<PresenceState> presence, std::shared_ptr<PluginRoots> plugin_roots,
              BridgeFolders folders);
  ~BridgeState();
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;
};

// Draws the launcher token (a random version-4 UUID as 32 lower-case hex digits). Called once by
// the setup hook. Any thread.
std::shared_ptr<BridgeState> create_bridge_state(Shell* app, AppState* state, std::shared_ptr<ClientChannel> live,
                                                 std::shared_ptr<ClientChannel> beta,
                                                 std::shared_ptr<PresenceState> presence,
                                                 std::shared_ptr<PluginRoots> plugin_roots, BridgeFolders folders,
                                                 std::string launcher_version);

// How many screenshots may be received and written at once, so that one page cannot hold
// gigabytes in memory or fill the disk at line rate; the ones beyond get a busy answer.
inline constexpr int screenshots_at_once = 4;
// A place among them, given back when the returned holder is released; null when all are taken.
// Any thread.
std::shared_ptr<void> take_screenshot_place(BridgeState& bridge);

// The entry of `ticket` when it was issued for `channel`'s server. The caller holds tickets_mutex
// while it uses the entry.
SessionTicket* find_session_ticket(std::unordered_map<std::string, SessionTicket>& tickets, const std::string& ticket,
                                   std::string_view channel);
LaunchLogin clone_launch_login(const LaunchLogin& login);
// Files a launch's login (none for a launch without one) under `ticket`, unused, to be redeemed at
// `channel`'s server only; an entry with that text is replaced. Any thread.
void file_session_ticket(BridgeState& bridge, const std::string& ticket, std::optional<LaunchLogin> login,
                         std::string channel = "live");

// {"args":..,"password":..,"script":..,"username":..}
json::Free launch_login_json(const LaunchLogin& login);

}  // namespace vessmark
