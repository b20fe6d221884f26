#pragma once
// Discord rich presence: which world the player is in, whether the game is past its login screen,
// since when, and a "Play" button to the game's website. Presence has no thread of its own: each
// caller (setup and settings changes, the game page's presence event, the game window's
// destruction) talks to Discord on its own thread under the presence lock, so frames of different
// callers never interleave. Discord failures are never reported to anyone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/discord_pipe.hpp"
#include "shell/shell.hpp"

namespace vessmark {

struct PresenceActivity {
  std::string world;   // at most 64 characters
  std::string screen;  // at most 16; "game" means in the game
  bool operator==(const PresenceActivity&) const = default;
};

// How long one read or write on Discord's socket may take: presence waits on Discord while it
// holds its lock, so a silent peer must not hang the caller.
inline constexpr std::chrono::milliseconds discord_io_limit{3000};

struct DiscordClient {
  std::unique_ptr<DiscordPipe> socket;
  std::string app_id;
};

struct PresenceState {
  explicit PresenceState(std::shared_ptr<DiscordPipeConnector> discord) : connector(std::move(discord)) {}

  std::mutex mutex;  // the presence lock: held for a whole exchange with Discord
  // Guarded by `mutex`:
  std::optional<DiscordClient> client;
  std::string app_id;  // trimmed; empty means presence is off
  std::string site_url;
  std::optional<PresenceActivity> activity;
  std::uint64_t since = 0;  // Unix seconds at which the current world was entered

  const std::shared_ptr<DiscordPipeConnector> connector;  // null: Discord is never reached
  std::chrono::milliseconds io_limit = discord_io_limit;  // set before the state is shared
  // The launcher's process id and the clock in Unix seconds; replaceable for tests.
  std::function<std::uint64_t()> pid = default_pid;
  std::function<std::uint64_t()> now = unix_seconds_now;

  static std::uint64_t default_pid();
  static std::uint64_t unix_seconds_now();  // 0 before 1970
};

// Any thread. The shared state, empty: no connection, no activity, `since` 0.
std::shared_ptr<PresenceState> create_presence_state(std::shared_ptr<DiscordPipeConnector> connector);

// Any thread; takes the presence lock. Applies `discordAppId` and `siteUrl`: when either changed,
// an open connection is cleared and closed and a stored activity is sent again.
void configure_presence(PresenceState& state, const std::string& app_id, const std::string& site_url);

// The caller holds the presence lock. Sends the activity, connecting first when needed.
void update_presence(PresenceState& locked, const PresenceActivity& activity);

// Any thread; takes the presence lock. The game page's presence report: cuts the texts, keeps
// `since` while the world stays the same, stores the activity and sends it.
void report_presence(PresenceState& state, const std::string& world, const std::string& screen);

// Main thread (the game window's handler). On `destroyed` the activity is forgotten and cleared on
// Discord; every other event is ignored.
void on_game_window_event(PresenceState& state, WindowEvent event);

// Frames as they go on the wire (8-byte little-endian header, then the compact JSON payload).
// Any thread.
std::string discord_frame_header(std::uint32_t opcode, std::uint32_t length);
std::string discord_handshake_payload(const std::string& app_id);
std::string discord_set_activity_payload(const std::optional<PresenceActivity>& activity, std::uint64_t since,
                                         const std::string& site_url, std::uint64_t pid, const std::string& nonce);

inline constexpr std::size_t discord_max_reply_bytes = 64 * 1024;

}  // namespace vessmark
