/*
 * Keeps what Discord should show and has one worker thread bring Discord to it. Callers change the
 * guarded fields under `mutex`, bump `asked` and notify `changed`. The worker copies a snapshot,
 * lets go of `mutex`, and does the exchange under `discord_mutex` alone. It then records `told`
 * and notifies again, which is what wait_for_presence waits for. update_presence connects only
 * when needed, with a handshake frame and a checked reply, and drops the connection after a failed
 * activity send.
 */
#include "presence/presence_state.hpp"

#include <unistd.h>

#include <chrono>

#include "core/json_writer.hpp"
#include "core/thread_name.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

namespace vessmark {
namespace {

// The opcode fills the first header word: a handshake opens a connection, a frame carries a
// SET_ACTIVITY command, and close goes out before the connection is dropped.
constexpr std::uint32_t opcode_handshake = 0;
constexpr std::uint32_t opcode_frame = 1;
constexpr std::uint32_t opcode_close = 2;

// The header's length comes from this payload's size, so the length Discord reads matches the
// bytes that follow. A failed header write returns before any payload is written.
Status send_frame(DiscordPipe& socket, std::uint32_t opcode, const std::string& payload) {
  // Header and payload go out as two writes.
  if (auto header = socket.write_all(discord_frame_header(opcode, static_cast<std::uint32_t>(payload.size())));
      !header) {
    return header;
  }
  return socket.write_all(payload);
}

// Reads the four bytes from `at` as a little-endian number, shifting the last byte in first: 01 00
// 00 00 gives 1 and 00 01 00 00 gives 256. Callers keep `at + 4` within `bytes`.
std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// One reply frame: its header, then exactly its payload, which must be one UTF-8 JSON value. The
// payload is capped so that a hostile peer cannot make the launcher allocate gigabytes.
Status read_handshake_reply(DiscordPipe& socket) {
  auto header = socket.read_exact(8);
  if (!header) return fail(header.error());
  // Only the second header word, the payload length, is used here.
  std::uint32_t length = read_le32(*header, 4);
  // Checked before read_exact, so no more than the cap is ever asked for. A length of 0 reads an
  // empty payload, which then fails the JSON test.
  if (length > discord_max_reply_bytes) return fail("Discord's reply is too large");
  auto payload = socket.read_exact(length);
  if (!payload) return fail(payload.error());
  if (!is_valid_utf8(*payload) || !nlohmann::json::accept(*payload)) return fail("Discord's reply is not JSON");
  return {};
}

Status send_activity(PresenceState& state, const std::optional<PresenceActivity>& activity, std::uint64_t since,
                     const std::string& site_url) {
  // Each command gets a fresh nonce and the pid from the replaceable `pid` function. Callers hold
  // discord_mutex and have made sure `client` is set.
  std::string payload = discord_set_activity_payload(activity, since, site_url, state.pid(), new_uuid_hyphenated());
  return send_frame(*state.client->socket, opcode_frame, payload);
}

// The result of the close frame is ignored. Resetting `client` destroys the socket whether or not
// the frame went out.
void close_client(PresenceState& state) {
  (void)send_frame(*state.client->socket, opcode_close, "{}");
  state.client.reset();
}

// What Discord should show, as the callers last left it.
struct Wanted {
  std::string app_id;
  std::string site_url;
  std::optional<PresenceActivity> activity;
  std::uint64_t since = 0;
  // Compared with the client's version to tell whether the app id or site URL changed since it
  // connected.
  std::uint64_t settings = 0;
};

// One exchange with Discord that brings it to `wanted`, holding `discord_mutex`.
void tell_discord(PresenceState& state, const Wanted& wanted) {
  // Changed settings: the old connection is cleared and closed; a stored activity then goes out
  // on a new one.
  if (state.client && state.client->settings != wanted.settings) {
    (void)send_activity(state, std::nullopt, wanted.since, wanted.site_url);
    close_client(state);
  }
  // With no client, for instance right after the close above, update_presence connects first. If
  // its send fails, it closes the client again.
  if (wanted.activity) {
    update_presence(state, *wanted.activity, wanted.app_id, wanted.site_url, wanted.since, wanted.settings);
  } else if (state.client) {
    // The game window went away: clear, and keep the connection even when that failed.
    (void)send_activity(state, std::nullopt, wanted.since, wanted.site_url);
  }
}

// `asked` is captured together with the snapshot. Changes made during an exchange therefore leave
// `told != asked` and cause one more pass, which sends the latest state. Any number of changes in
// between become that single pass.
void run_presence_worker(PresenceState& state) {
  for (;;) {
    Wanted wanted;
    std::uint64_t asked = 0;
    {
      std::unique_lock lock(state.mutex);
      // Stopping is checked first, so changes still pending at shutdown are never sent.
      state.changed.wait(lock, [&] { return state.stopping || state.told != state.asked; });
      if (state.stopping) return;
      asked = state.asked;
      wanted = Wanted{state.app_id, state.site_url, state.activity, state.since, state.settings};
    }
    {
      std::lock_guard discord(state.discord_mutex);
      tell_discord(state, wanted);
    }
    {
      std::lock_guard lock(state.mutex);
      // Setting `told` to the captured count rather than to the current `asked` keeps changes
      // asked meanwhile pending.
      state.told = asked;
    }
    // Wakes callers of wait_for_presence; the worker's own wait checks its predicate again.
    state.changed.notify_all();
  }
}

// The caller holds the presence lock.
void ask_worker(PresenceState& locked) {
  // Every caller increments `asked`, so it only grows and any change makes it differ from `told`.
  ++locked.asked;
  locked.changed.notify_all();
}

}  // namespace

// Without a connector no thread starts, and wait_for_presence returns at once.
PresenceState::PresenceState(std::shared_ptr<DiscordPipeConnector> discord) : connector(std::move(discord)) {
  if (connector) {
    worker = std::thread([this] {
      name_this_thread("presence");
      run_presence_worker(*this);
    });
  }
}

// `stopping` is set under the lock before the notify, so the worker cannot miss it between
// checking its predicate and waiting. join then waits for any exchange in progress to end.
PresenceState::~PresenceState() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (worker.joinable()) worker.join();
}

std::uint64_t PresenceState::default_pid() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t PresenceState::unix_seconds_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A clock set before 1970 gives a negative count, which is reported as 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::shared_ptr<PresenceState> create_presence_state(std::shared_ptr<DiscordPipeConnector> connector) {
  return std::make_shared<PresenceState>(std::move(connector));
}

// Both header words are little-endian: opcode 1 with length 300 gives the bytes 01 00 00 00 2C 01
// 00 00.
std::string discord_frame_header(std::uint32_t opcode, std::uint32_t length) {
  std::string header(8, '\0');
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<char>((opcode >> (8 * i)) & 0xFF);
    header[static_cast<std::size_t>(4 + i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return header;
}

std::string discord_handshake_payload(const std::string& app_id) {
  json::Free value = json::Free::object();
  value["client_id"] = app_id;
  value["v"] = 1;
  return json::write_compact(value);
}

std::string discord_set_activity_payload(const std::optional<PresenceActivity>& activity, std::uint64_t since,
                                         const std::string& site_url, std::uint64_t pid, const std::string& nonce) {
  json::Free args = json::Free::object();
  if (activity) {
    json::Free object = json::Free::object();
    object["assets"] = {{"large_image", "logo"}, {"large_text", "Vessmark"}};
    if (site_url.compare(0, 8, "https://") == 0 && site_url.size() >= 8) {
      object["buttons"] = json::Free::array({{{"label", "Play"}, {"url", site_url}}});
    }
    // An empty world shows as Vessmark. Only the screen "game" reads as in game; every other
    // screen reads as the login screen.
    object["details"] = activity->world.empty() ? std::string("Vessmark") : activity->world;
    object["state"] = activity->screen == "game" ? "In game" : "At the login screen";
    object["timestamps"] = {{"start", since}};
    args["activity"] = std::move(object);
  } else {
    // A null activity is how the shown activity is cleared.
    args["activity"] = nullptr;
  }
  args["pid"] = pid;
  json::Free value = json::Free::object();
  value["args"] = std::move(args);
  value["cmd"] = "SET_ACTIVITY";
  value["nonce"] = nonce;
  return json::write_compact(value);
}

void update_presence(PresenceState& state, const PresenceActivity& activity, const std::string& app_id,
                     const std::string& site_url, std::uint64_t since, std::uint64_t settings) {
  // With no client, an empty app id (presence off) or a missing connector sends nothing. A failed
  // connect or handshake leaves `client` empty, so the next request tries again.
  if (!state.client) {
    if (app_id.empty() || !state.connector) return;
    auto socket = state.connector->connect(state.io_limit);
    if (!socket) return;
    if (!send_frame(**socket, opcode_handshake, discord_handshake_payload(app_id)) ||
        !read_handshake_reply(**socket)) {
      return;  // the socket closes as it goes out of scope
    }
    // The stored settings version lets tell_discord see when this connection must be replaced.
    state.client = DiscordClient{std::move(*socket), app_id, settings};
  }
  // A failed send drops the connection; the next request reconnects.
  if (!send_activity(state, activity, since, site_url)) close_client(state);
}

void configure_presence(PresenceState& state, const std::string& app_id, const std::string& site_url) {
  std::lock_guard lock(state.mutex);
  // An unchanged pair asks nothing, so configuring again with the same values keeps the
  // connection.
  if (app_id == state.app_id && site_url == state.site_url) return;
  state.app_id = std::string(trim_unicode_whitespace(app_id));
  state.site_url = site_url;
  // Bumping the version is what makes tell_discord clear and close a connection opened under the
  // old settings.
  ++state.settings;
  ask_worker(state);
}

void report_presence(PresenceState& state, const std::string& world, const std::string& screen) {
  // The texts are cut before comparing, so two worlds that differ only past 64 characters count as
  // the same world.
  PresenceActivity activity{cut_to_chars(world, 64), cut_to_chars(screen, 16)};
  std::lock_guard lock(state.mutex);
  // A first or changed world restarts the `since` clock. A change of screen alone keeps it, so the
  // time Discord shows runs on from entering the world.
  if (!state.activity || state.activity->world != activity.world) {
    state.since = state.now();
    state.activity = activity;
  } else if (state.activity->screen != activity.screen) {
    state.activity = activity;
  }
  // The worker is asked even when nothing changed, so the same activity is sent again.
  ask_worker(state);
}

void on_game_window_event(PresenceState& state, WindowEvent event) {
  if (event != WindowEvent::destroyed) return;
  std::lock_guard lock(state.mutex);
  state.activity.reset();
  ask_worker(state);
}

void wait_for_presence(PresenceState& state) {
  std::unique_lock lock(state.mutex);
  // The target is read under the lock, so changes asked after this call are not waited for. `>=`
  // also returns at once when the worker has already passed the target.
  std::uint64_t target = state.asked;
  // Without a worker nothing is ever told, and nothing needs to be.
  if (!state.worker.joinable()) return;
  // `stopping` ends the wait as well, because a stopped worker never catches up.
  state.changed.wait(lock, [&] { return state.stopping || state.told >= target; });
}

}  // namespace vessmark
