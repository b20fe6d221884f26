// GUI test of the access table in the GTK shell, run under `dbus-run-session -- xvfb-run -a`: the
// launcher's page in `main` may minimize its window and may not toggle its maximized state; a
// frame of another origin inside it can call nothing; the game page on the live server may retitle
// its window and may not call launch_game. The pages report through the test's own `report`
// command; every step waits for a page's signal, and an overall time limit ends a stuck run.
#include "context/builtin_config.hpp"
#include "core/os_error.hpp"
#include "shell/command_access.hpp"
#include "shell/gtk/gtk_shell.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto time_limit = std::chrono::seconds(90);
constexpr const char* game_title = "World 7 on the live server";

// The program commands as the dispatcher names them; the test's handler stands in for it.
constexpr std::array<std::string_view, 2> program_commands{"get_config", "launch_game"};

void say(const std::string& line) { std::cerr << "[capabilities] " << line << std::endl; }

// The launcher's page: the window handle, a refused window command, then a frame of the live
// server's origin whose attempts come back by message.
constexpr const char* main_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>main</title></head><body>
<header data-drag-region>title bar</header>
<script>
const api = window.__VESSMARK__;
const report = (which, text) => api.invoke("report", { case: which, text: String(text) });
const outcome = (promise) => promise.then((answer) => "resolved " + JSON.stringify(answer), (error) => error);
outcome(api.currentWindow.minimize())
  .then((text) => report("minimize", api.currentWindow.label + ": " + text))
  .then(() => outcome(api.invoke("plugin:window|toggle_maximize", {})))
  .then((text) => report("toggle_maximize", text))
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

class Watchdog {
 public:
  Watchdog() : thread_([this] {
    std::unique_lock lock(mutex_);
    if (!done_cv_.wait_for(lock, time_limit, [this] { return done_; })) {
      say("FAILED: no result within the time limit");
      std::_Exit(1);
    }
  }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::jthread thread_;
};

class CapabilitiesGui {
 public:
  explicit CapabilitiesGui(std::string app_id) : app_id_(std::move(app_id)) {}

  int run() {
    if (!start_live_server()) return 1;
    ShellOptions options;
    options.app_id = app_id_;
    shell_ = make_gtk_shell(options);
    const std::string page = replaced(main_page, "@FRAME@", live_url("/frame.html"));
    shell_->set_asset_handler([page](std::string_view path) -> Result<Asset> {
      if (path == "/" || path == "/index.html") return Asset{200, "text/html", page};
      return Asset{404, "text/plain", "not found"};
    });
    // The launcher's tables decide; only the test's own `report` may come from any page that holds
    // the bridge, so that refused pages can say what they were told.
    shell_->set_access_check([this](const CommandCall& call) {
      return call.name == "report" || command_allowed(context_.access, call, GameServerPorts{port_, std::nullopt});
    });
    shell_->set_command_handler([this](CommandCall call, CommandReply reply) { command(call, reply); });

    WindowConfig main = context_.windows.at(0);
    RunOptions run;
    run.args = {"capabilities_gui"};
    run.windows = {main};
    const int code = shell_->run(run);
    server_.stop();
    if (server_thread_.joinable()) server_thread_.join();
    if (code == 0) say("passed");
    return code;
  }

 private:
  std::string live_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  bool start_live_server() {
    server_.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(frame_page, "text/html");
    });
    server_.Get("/game.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(replaced(game_page, "@TITLE@", game_title), "text/html");
    });
    port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    if (port_ == 0) {
      say("FAILED: cannot bind the live server stand-in");
      return false;
    }
    server_thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
  }

  void finish(int code, const std::string& why) {
    if (code != 0) say("FAILED: " + why);
    shell_->quit(code);
  }

  void expect(bool ok, const std::string& what) {
    if (!ok) finish(1, what);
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
      expect(call.window == "main" && text == "main: resolved null", "main could not minimize: " + text);
    } else if (which == "toggle_maximize") {
      expect(text == "Command plugin:window|toggle_maximize not allowed by ACL",
             "main's toggle_maximize was not refused: " + text);
    } else if (which == "frame") {
      const json frame = json::parse(text, nullptr, false);
      const json expected = {{"bridge", "undefined"},
                             {"outcomes",
                              {"threw SecurityError", "Command frame_probe not allowed by ACL",
                               "Command plugin:window|minimize not allowed by ACL",
                               "Command get_config not allowed by ACL", "Command  not allowed by ACL"}}};
      const json no_channel = {{"bridge", "undefined"},
                               {"outcomes", {"threw SecurityError", "no channel", "no channel", "no channel"}}};
      expect(frame == expected || frame == no_channel, "the frame got further than a refusal: " + text);
      open_game_window();
    } else if (which == "game") {
      const auto game = shell_->window("game");
      expect(call.window == "game" && !call.local, "the game report came from elsewhere");
      expect(game && game->title == game_title, "the game window's title did not change");
      expect(text == "Command launch_game not allowed by ACL", "the game page's launch_game was not refused: " + text);
      finish(0, "");
    } else {
      finish(1, "unexpected report " + which);
    }
  }

  void open_game_window() {
    WindowConfig game;
    game.label = "game";
    game.url = live_url("/game.html");
    game.title = "Vessmark";
    game.width = 640;
    game.height = 400;
    expect(bool(shell_->create_window(game)), "cannot create the game window");
  }

  std::string app_id_;
  AppContext context_ = build_app_context(program_commands);
  std::unique_ptr<Shell> shell_;
  httplib::Server server_;
  std::thread server_thread_;
  std::uint16_t port_ = 0;
};

}  // namespace
}  // namespace vessmark

int main() {
  using namespace vessmark;
  Watchdog watchdog;
  std::string pattern = (fs::temp_directory_path() / "vessmark-capabilities-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    say("FAILED: no temporary folder: " + os_error_text(errno));
    return 1;
  }
  const fs::path root = pattern;
  // WebKit keeps its caches and storage under the XDG folders: keep them out of the real ones.
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    fs::create_directories(root / name);
    setenv(name, (root / name).c_str(), 1);
  }
  const int code = CapabilitiesGui("net.vessmark.capabilities.p" + std::to_string(getpid())).run();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return code;
}
