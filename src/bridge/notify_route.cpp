/*
 * Shows a desktop notification a page asks for, using the game window's focus to decide whether to
 * show it and whether to ask for attention afterwards.
 */
#include "bridge/bridge_reply.hpp"
#include "bridge/bridge_routes.hpp"
#include "core/utf8.hpp"
#include "shell/shell.hpp"

namespace vessmark {
namespace {

// Only title is required; body, always and silent take their defaults when left out.
struct Notify {
  std::string title;
  std::string body;
  bool always = false;
  bool silent = false;
  static const json::RecordSpec<Notify>& json_spec() {
    using json::Presence;
    static const json::RecordSpec<Notify> spec{"Notify",
                                               {json::field("title", &Notify::title),
                                                json::field("body", &Notify::body, Presence::defaulted),
                                                json::field("always", &Notify::always, Presence::defaulted),
                                                json::field("silent", &Notify::silent, Presence::defaulted)}};
    return spec;
  }
};

}  // namespace

RouteResult bridge_post_notify(BridgeState& bridge, const ServerRequest& request) {
  auto body = read_request_body_capped(request, small_body_cap);
  if (!body) return std::unexpected(body.error());
  auto notify = json::read_record_text(*body, Notify::json_spec());
  if (!notify) return std::unexpected(RouteError{400, notify.error().text()});

  // Without a focus query the window counts as absent, so the notification is shown.
  GameWindowFocus game = bridge.game_window_focus ? bridge.game_window_focus() : GameWindowFocus{};
  // The player is looking at the game: nothing is shown unless the page insists.
  if (game.exists && game.focused && !notify->always) return bridge_json_reply(json::Free{{"shown", false}});

  // The focus check comes first, so a suppressed notification answers even without a shell.
  if (bridge.app == nullptr) return std::unexpected(RouteError{500, "notifications are not available"});
  std::string title = cut_to_chars(notify->title, 120);
  std::string text = cut_to_chars(notify->body, 400);
  Status shown = notify->silent ? bridge.app->notify_silently(title, text) : bridge.app->notify(title, text);
  if (!shown) return std::unexpected(RouteError{500, shown.error()});
  // Attention is asked for only after the notification was shown, when the window exists but lacks
  // focus; the request is queued to the main thread from this worker.
  if (game.exists && !game.focused) {
    Shell* app = bridge.app;
    app->run_on_main_thread([app] { (void)app->request_attention("game"); });
  }
  return bridge_json_reply(json::Free{{"shown", true}});
}

}  // namespace vessmark
