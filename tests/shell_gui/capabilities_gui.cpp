// GUI test of the access table in the GTK shell, run under `dbus-run-session -- private_display.sh`: the
// launcher's page in `main` may minimize its window and may not toggle its maximized state; its
// drag region asks for a drag and, on a double press, the internal toggle; a command name is judged
// whole, a NUL inside included, and one of megabytes is refused unread; a frame of another origin inside it can call nothing; the game page
// on the live server may retitle its window and may not call launch_game, and a frame of another
// origin that it hands whatever it could learn of the channel's key neither reaches the channel nor
// takes the page's token. The pages report through the test's own `report` command; every step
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
  // Names that hold a command's name up to a NUL are no command at all; a name of megabytes is
  // refused before anything looks at it, with its start only.
  .then(() => Promise.all([outcome(api.invoke("get_config\u0000zzz", {})),
                           outcome(api.invoke("plugin:window|close\u0000x", {})),
                           outcome(api.invoke("get_config" + "x".repeat(8 << 20), {}))]))
  .then((texts) => report("nul", JSON.stringify(texts)))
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

// The game client's page on the live server. A script of the page tries to learn the channel's key
// (any object that gets a "key" set passes through its setter), hands what it got to a frame of
// another origin (the same server under the name localhost), and then checks that its own calls
// still go through.
constexpr const char* game_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>game</title></head><body><script>
let learnt = "";
Object.defineProperty(Object.prototype, "key", {
  configurable: true,
  set(value) {
    learnt = String(value);
    Object.defineProperty(this, "key", { value, writable: true, enumerable: true, configurable: true });
  }
});
const api = window.__VESSMARK__;
const outcome = (promise) => promise.then((answer) => "resolved " + JSON.stringify(answer), (error) => error);
const results = {};
api.invoke("plugin:window|set_title", { title: "@TITLE@" })
  .then(() => outcome(api.invoke("launch_game", { request: {} })))
  .then((text) => {
    results.launch = text;
    return new Promise((resolve) => {
      window.addEventListener("message", (event) => resolve(event.data), { once: true });
      const frame = document.createElement("iframe");
      frame.onload = () => frame.contentWindow.postMessage(learnt, "*");
      frame.src = "@FRAME@";
      document.body.appendChild(frame);
    });
  })
  .then((frame) => {
    results.frame = frame;
    return outcome(api.invoke("plugin:window|set_title", { title: "@TITLE@" }));
  })
  .then((text) => {
    results.again = text;
    return api.invoke("report", { case: "game", text: JSON.stringify(results) });
  });
</script></body></html>)HTML";

// Inside the game page, from another origin, with whatever the page learnt of the key: it asks the
// raw channel for a token, as the page's own bridge does, and calls with it.
constexpr const char* game_frame_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
window.addEventListener("message", (event) => {
  const key = String(event.data);
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vessmark;
  const settle = (promise) => Promise.resolve(promise).then((a) => "resolved " + a, (e) => String(e && e.message || e));
  const send = (message) => { message.key = key; return channel.postMessage(message); };
  if (!channel) {
    parent.postMessage({ bridge: typeof window.__VESSMARK__, outcomes: ["no channel"] }, "*");
    return;
  }
  const outcomes = [];
  settle(send({ kind: "ready" }))
    .then((ready) => {
      outcomes.push(ready);
      // The old channel answered the token itself; the new one a JSON text holding it.
      let token = ready.replace(/^resolved /, "");
      try { token = JSON.parse(token).ok || token; } catch (error) {}
      return Promise.all([
        settle(send({ kind: "invoke", token, name: "plugin:window|set_title", args: JSON.stringify({ title: "taken by a frame" }) })),
        settle(send({ kind: "invoke", token, name: "get_config", args: "{}" }))]);
    })
    .then((calls) => parent.postMessage({ bridge: typeof window.__VESSMARK__, outcomes: outcomes.concat(calls) }, "*"));
}, { once: true });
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
    // Only pages that some grant admits get the channel.
    shell_->set_page_check(
        access_table_page_check(context_.access, [this] { return GameServerPorts{port_, std::nullopt}; }));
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
    server_.Get("/game.html", [this](const httplib::Request&, httplib::Response& response) {
      const std::string frame = "http://localhost:" + std::to_string(port_) + "/game-frame.html";
      response.set_content(replaced(replaced(replaced(game_page, "@TITLE@", game_title), "@TITLE@", game_title),
                                    "@FRAME@", frame),
                           "text/html");
    });
    server_.Get("/game-frame.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(game_frame_page, "text/html");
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
    } else if (which == "nul") {
      const json texts = json::parse(text, nullptr, false);
      const json expected = {command_refused_text(std::string("get_config\0zzz", 14)),
                             command_refused_text(std::string("plugin:window|close\0x", 21)),
                             command_name_too_long_text("get_config" + std::string(8 << 20, 'x'))};
      check(texts == expected, "a name with a NUL inside was not refused whole: " + text);
      check(shell_->has_window("main"), "a name with a NUL inside closed the main window");
    } else if (which == "drag") {
      const std::vector<std::string> expected{"main plugin:window|minimize", "main plugin:window|toggle_maximize",
                                              std::string("main get_config\0zzz", 19),
                                              std::string("main plugin:window|close\0x", 26),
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
      check(game && game->title == game_title, "the game window's title is not the page's own");
      const json results = json::parse(text, nullptr, false);
      check(results.value("launch", "") == "Command launch_game not allowed by ACL",
            "the game page's launch_game was not refused: " + text);
      // The frame finds no channel in its world: there is nothing to post to, with or without a key.
      const json frame = {{"bridge", "undefined"}, {"outcomes", {"no channel"}}};
      check(results.value("frame", json()) == frame, "a frame reached the command channel: " + text);
      check(results.value("again", "") == "resolved null", "the game page lost its token to the frame: " + text);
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
