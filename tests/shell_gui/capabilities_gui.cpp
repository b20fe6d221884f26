// GUI test of the access table in the GTK shell, run under `dbus-run-session -- xvfb-run -a`: the
// launcher's page in `main` may minimize its window and may not toggle its maximized state; its
// drag region asks for a drag and, on a double press, the internal toggle; a frame of another
// origin inside it can call nothing; the game page on the live server may retitle its window and
// may not call launch_game. The pages report through the test's own `report` command; every step
// waits for a page's signal, and an overall time limit ends a stuck run.
#include "context/builtin_config.hpp"
#include "shell/command_access.hpp"
#include "shell_gui/gui_fixture.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <array>

namespace vessmark {
namespace {

using gui_test::say;
using nlohmann::json;

constexpr const char* game_title = "World 7 on the live server";

// The program commands as the dispatcher names them; the test's handler stands in for it.
constexpr std::array<std::string_view, 2> program_commands{"get_config", "launch_game"};

// The launcher's page: the window handle, a refused window command, then a frame of the live
// server's origin whose attempts come back by message.
constexpr const char* main_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>main</title></head><body>
<header id="bar" data-drag-region>title bar <button id="button">x</button></header>
<script>
const api = window.__VESSMARK__;
const report = (which, text) => api.invoke("report", { case: which, text: String(text) });
const outcome = (promise) => promise.then((answer) => "resolved " + JSON.stringify(answer), (error) => error);
outcome(api.currentWindow.minimize())
  .then((text) => report("minimize", api.currentWindow.label + ": " + text))
  .then(() => outcome(api.invoke("plugin:window|toggle_maximize", {})))
  .then((text) => report("toggle_maximize", text))
  .then(() => {
    // Presses on the drag region, as the page would get them: a press, a double press, a press on
    // a child without the marker, a right press. Only the first two reach the shell.
    const press = (id, button, detail) => document.getElementById(id).dispatchEvent(
        new MouseEvent("mousedown", { button, detail, bubbles: true, cancelable: true }));
    press("bar", 0, 1);
    press("bar", 0, 2);
    press("button", 0, 1);
    press("bar", 2, 1);
    return report("drag", "pressed");
  })
  .then(() => {
    window.addEventListener("message", (event) => { report("frame", JSON.stringify(event.data)); });
    const frame = document.createElement("iframe");
    frame.src = "@FRAME@";
    document.body.appendChild(frame);
  });
</script></body></html>)HTML";

// Inside main, from another origin: no bridge of its own, no way into the parent's, and the raw
// message channel without the bridge's key.
constexpr const char* frame_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const results = { bridge: typeof window.__VESSMARK__ };
const settle = (promise) => Promise.resolve(promise).then((a) => "resolved " + a, (e) => String(e && e.message || e));
const attempts = [];
try {
  attempts.push(settle(parent.__VESSMARK__.invoke("frame_probe", {})));
} catch (error) {
  attempts.push(Promise.resolve("threw " + error.name));
}
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vessmark;
for (const name of ["frame_probe", "plugin:window|minimize", "get_config"]) {
  attempts.push(channel ? settle(channel.postMessage({ kind: "invoke", key: "", token: "", name, args: "{}" }))
                        : Promise.resolve("no channel"));
}
if (channel) attempts.push(settle(channel.postMessage({ kind: "ready", key: "" })));
Promise.all(attempts).then((outcomes) => { results.outcomes = outcomes; parent.postMessage(results, "*"); });
</script></body></html>)HTML";

// The game client's page on the live server.
constexpr const char* game_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>game</title></head><body><script>
const api = window.__VESSMARK__;
api.invoke("plugin:window|set_title", { title: "@TITLE@" })
  .then(() => api.invoke("launch_game", { request: {} }))
  .then(() => "resolved", (error) => error)
  .then((text) => api.invoke("report", { case: "game", text: String(text) }));
</script></body></html>)HTML";

std::string replaced(std::string text, std::string_view marker, const std::string& value) {
  text.replace(text.find(marker), marker.size(), value);
  return text;
}

class CapabilitiesGui : gui_test::ShellFixture {
 public:
  explicit CapabilitiesGui(std::string app_id) : app_id_(std::move(app_id)) {}

  int run() {
    if (!start_live_server()) return 1;
    ShellOptions options;
    options.app_id = app_id_;
    shell_ = make_gtk_shell(options);
    serve_app_pages({{"/index.html", replaced(main_page, "@FRAME@", server_url("/frame.html"))}});
    // The launcher's tables decide; only the test's own `report` may come from any page that holds
    // the bridge, so that refused pages can say what they were told.
    shell_->set_access_check([this](const CommandCall& call) {
      if (call.name == "report") return true;
      checked_.push_back(call.window + " " + call.name);
      return command_allowed(context_.access, call, GameServerPorts{port_, std::nullopt});
    });
    shell_->set_command_handler([this](CommandCall call, CommandReply reply) { command(call, reply); });

    WindowConfig main = context_.windows.at(0);
    RunOptions run;
    run.args = {"capabilities_gui"};
    run.windows = {main};
    const int code = run_shell(run);
    if (code == 0) say("passed");
    return code;
  }

 private:
  bool start_live_server() {
    server_.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(frame_page, "text/html");
    });
    server_.Get("/game.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(replaced(game_page, "@TITLE@", game_title), "text/html");
    });
    return start_server("live server stand-in");
  }

  void command(const CommandCall& call, CommandReply reply) {
    say("command " + call.name + " from " + call.window + " at " + call.url);
    if (call.name != "report") {
      // No page of this test may get a program command through.
      reply.resolve("null");
      finish(1, "the handler got " + call.name + " from " + call.window);
      return;
    }
    reply.resolve("null");
    const json args = json::parse(call.args, nullptr, false);
    const std::string which = args.value("case", "");
    const std::string text = args.value("text", "");
    say(which + ": " + text);
    if (which == "minimize") {
      check(call.window == "main" && text == "main: resolved null", "main could not minimize: " + text);
    } else if (which == "toggle_maximize") {
      check(text == "Command plugin:window|toggle_maximize not allowed by ACL",
            "main's toggle_maximize was not refused: " + text);
    } else if (which == "drag") {
      const std::vector<std::string> expected{"main plugin:window|minimize", "main plugin:window|toggle_maximize",
                                              "main plugin:window|start_dragging",
                                              "main plugin:window|internal_toggle_maximize"};
      check(checked_ == expected, "the drag region sent other calls than a drag and a double-press toggle");
    } else if (which == "frame") {
      const json frame = json::parse(text, nullptr, false);
      const json expected = {{"bridge", "undefined"},
                             {"outcomes",
                              {"threw SecurityError", "Command frame_probe not allowed by ACL",
                               "Command plugin:window|minimize not allowed by ACL",
                               "Command get_config not allowed by ACL", "Command  not allowed by ACL"}}};
      const json no_channel = {{"bridge", "undefined"},
                               {"outcomes", {"threw SecurityError", "no channel", "no channel", "no channel"}}};
      check(frame == expected || frame == no_channel, "the frame got further than a refusal: " + text);
      open_game_window();
    } else if (which == "game") {
      const auto game = shell_->window("game");
      check(call.window == "game" && !call.local, "the game report came from elsewhere");
      check(game && game->title == game_title, "the game window's title did not change");
      check(text == "Command launch_game not allowed by ACL", "the game page's launch_game was not refused: " + text);
      finish(0, "");
    } else {
      finish(1, "unexpected report " + which);
    }
  }

  void open_game_window() {
    WindowConfig game;
    game.label = "game";
    game.url = server_url("/game.html");
    game.title = "Vessmark";
    game.width = 640;
    game.height = 400;
    check(bool(shell_->create_window(game)), "cannot create the game window");
  }

  std::string app_id_;
  AppContext context_ = build_app_context(program_commands);
  std::vector<std::string> checked_;  // "window name" of every call the access check saw
};

}  // namespace
}  // namespace vessmark

int main() {
  using namespace vessmark;
  gui_test::GuiTestRun test_run("capabilities", "vessmark-capabilities");
  if (test_run.root().empty()) return 1;
  return test_run.done(CapabilitiesGui("net.vessmark.capabilities.p" + std::to_string(getpid())).run());
}
