#pragma once
// Discord rich presence: which world the player is in, whether the game is past its login screen,
// since when, and a "Play" button to the game's website. The callers (setup and settings changes,
// the game page's presence event, the game window's destruction) only record what Discord should
// show, under the presence lock, and return at once; one presence worker of its own talks to
// Discord, so a slow or silent Discord never holds up a server worker or the main thread. Changes
// asked while the worker is busy are folded into the next exchange. Discord failures are never
// reported to anyone.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/discord_pipe.hpp"
#include "shell/shell.hpp"

namespace vessmark {

struct PresenceActivity {
  std::string world;   // at most 64 characters
  std::string screen;  // at most 16; "game" means in the game
  bool operator==(const PresenceActivity&) const = default;
};

// How long one read or write on Discord's socket may take: the presence worker waits on Discord,
// so a silent peer must not hang it.
inline constexpr std::chrono::milliseconds discord_io_limit{3000};

struct DiscordClient {
  std::unique_ptr<DiscordPipe> socket;
  std::string app_id;
  std::uint64_t settings = 0;  // the settings version it was opened under
};

struct PresenceState {
  // Starts the presence worker when there is a connector.
  explicit PresenceState(std::shared_ptr<DiscordPipeConnector> discord);
  // Stops the worker after its current exchange.
  ~PresenceState();
  PresenceState(const PresenceState&) = delete;
  PresenceState& operator=(const PresenceState&) = delete;

  std::mutex mutex;  // the presence lock: never held while talking to Discord
  // Guarded by `mutex`:
  std::string app_id;  // trimmed; empty means presence is off
  std::string site_url;
  std::optional<PresenceActivity> activity;
  std::uint64_t since = 0;  // Unix seconds at which the current world was entered
  std::uint64_t settings = 0;  // counts the changes of `app_id` or `site_url`
  std::uint64_t asked = 0;     // counts the changes Discord should be told of
  std::uint64_t told = 0;      // how many of them the worker has dealt with

  // The connection, used by the presence worker alone; `discord_mutex` is held for each exchange.
  std::mutex discord_mutex;
  std::optional<DiscordClient> client;  // guarded by discord_mutex

  const std::shared_ptr<DiscordPipeConnector> connector;  // null: Discord is never reached
  std::chrono::milliseconds io_limit = discord_io_limit;  // set before the state is shared
  // The launcher's process id and the clock in Unix seconds; replaceable for tests.
  std::function<std::uint64_t()> pid = default_pid;
  std::function<std::uint64_t()> now = unix_seconds_now;

  static std::uint64_t default_pid();
  static std::uint64_t unix_seconds_now();  // 0 before 1970

  std::condition_variable changed;  // with `mutex`: something was asked, told, or the end came
  bool stopping = false;            // guarded by `mutex`
  std::thread worker;
};

// Any thread. The shared state, empty: no connection, no activity, `since` 0.
std::shared_ptr<PresenceState> create_presence_state(std::shared_ptr<DiscordPipeConnector> connector);

// Any thread; takes the presence lock briefly. Applies `discordAppId` and `siteUrl`: when either
// changed, the worker clears and closes an open connection and sends a stored activity again.
void configure_presence(PresenceState& state, const std::string& app_id, const std::string& site_url);

// The presence worker, holding `discord_mutex`: sends the activity (shown since `since`, with the
// button for `site_url`), connecting with `app_id` first when needed.
void update_presence(PresenceState& state, const PresenceActivity& activity, const std::string& app_id,
                     const std::string& site_url, std::uint64_t since, std::uint64_t settings);

// Any thread; takes the presence lock briefly. The game page's presence report: cuts the texts,
// keeps `since` while the world stays the same, stores the activity and has the worker send it.
void report_presence(PresenceState& state, const std::string& world, const std::string& screen);

// Main thread (the game window's handler). On `destroyed` the activity is forgotten and the worker
// clears it on Discord; every other event is ignored.
void on_game_window_event(PresenceState& state, WindowEvent event);

// Any thread. Waits until the worker has dealt with every change asked so far (for tests).
void wait_for_presence(PresenceState& state);

// Frames as they go on the wire (8-byte little-endian header, then the compact JSON payload).
// Any thread.
std::string discord_frame_header(std::uint32_t opcode, std::uint32_t length);
std::string discord_handshake_payload(const std::string& app_id);
std::string discord_set_activity_payload(const std::optional<PresenceActivity>& activity, std::uint64_t since,
                                         const std::string& site_url, std::uint64_t pid, const std::string& nonce);

inline constexpr std::size_t discord_max_reply_bytes = 64 * 1024;

}  // namespace vessmark
