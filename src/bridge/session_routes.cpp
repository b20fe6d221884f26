/*
 * Three bridge routes keyed by a session ticket: giving out the login once, allowing it to be
 * given again, and asking for a world switch. Each looks up the ticket under tickets_mutex for the
 * caller's channel; a missing ticket in the query is a 400 and one not found is a 403. The login
 * travels only while the entry's used flag is clear: get_session sets the flag, relogin clears it,
 * and switch_world copies the login out without touching it.
 */
#include <charconv>

#include "app/deep_links.hpp"  // parse_world_number: the same rule as launcher links
#include "bridge/bridge_reply.hpp"
#include "bridge/bridge_routes.hpp"
#include "core/url.hpp"
#include "shell/shell.hpp"

namespace vessmark {
namespace {

constexpr const char* no_ticket_text = "no ticket";
constexpr const char* unknown_ticket_text = "unknown ticket";

}  // namespace

// The token goes out on every read, the login only on the first read after filing or after a
// relogin; later reads get a null login.
RouteResult bridge_get_session(BridgeState& bridge, std::string_view channel, std::string_view query) {
  auto ticket = query_param(query, "ticket");
  if (!ticket) return std::unexpected(RouteError{400, no_ticket_text});
  std::lock_guard lock(bridge.tickets_mutex);
  SessionTicket* entry = find_session_ticket(bridge.tickets, *ticket, channel);
  if (entry == nullptr) return std::unexpected(RouteError{403, unknown_ticket_text});
  json::Free answer = json::Free::object();
  // The login is cloned, so the entry keeps its own copy for a later relogin.
  answer["login"] = (!entry->used && entry->login) ? launch_login_json(clone_launch_login(*entry->login))
                                                   : json::Free(nullptr);
  answer["token"] = bridge.token;
  // The flag is set even when the entry holds no login.
  entry->used = true;
  return bridge_json_reply(answer);
}

RouteResult bridge_post_relogin(BridgeState& bridge, std::string_view channel, std::string_view query) {
  auto ticket = query_param(query, "ticket");
  if (!ticket) return std::unexpected(RouteError{400, no_ticket_text});
  std::lock_guard lock(bridge.tickets_mutex);
  SessionTicket* entry = find_session_ticket(bridge.tickets, *ticket, channel);
  if (entry == nullptr) return std::unexpected(RouteError{403, unknown_ticket_text});
  // Clears the flag only, so the next get_session with this ticket returns the login again.
  entry->used = false;
  return bridge_ok_reply();
}

RouteResult bridge_post_switch_world(BridgeState& bridge, std::string_view channel, std::string_view query) {
  auto ticket = query_param(query, "ticket");
  if (!ticket) return std::unexpected(RouteError{400, no_ticket_text});
  auto world_text = query_param(query, "world");
  // A missing world and one that parse_world_number rejects both get "no world".
  std::optional<std::int64_t> world = world_text ? parse_world_number(*world_text) : std::nullopt;
  if (!world) return std::unexpected(RouteError{400, "no world"});
  std::optional<LaunchLogin> login;
  {
    std::lock_guard lock(bridge.tickets_mutex);
    SessionTicket* entry = find_session_ticket(bridge.tickets, *ticket, channel);
    if (entry == nullptr) return std::unexpected(RouteError{403, unknown_ticket_text});
    // The login is copied while the lock is held, and the lock is released before the spawn hook
    // runs.
    if (entry->login) login = clone_launch_login(*entry->login);
  }
  // With no hook the page gets a "switch-failed" event if there is an app, and nothing happens
  // otherwise.
  auto spawn = bridge.hooks.spawn_switch_world_task.get();
  if (spawn) {
    spawn(*world, std::move(login));
  } else if (bridge.app != nullptr) {
    // The switch itself lives with the commands; until the program connects it, the page hears
    // of the failure the same way it would hear of any failed switch.
    (void)bridge.app->emit("switch-failed", json::write_compact(json::Free(switch_unavailable_text)));
  }
  // The reply is ok whether or not a switch was started; a failure reaches the page as an event.
  return bridge_ok_reply();
}

}  // namespace vessmark
