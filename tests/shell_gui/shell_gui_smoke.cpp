// GUI smoke test of the GTK shell, run under `dbus-run-session -- private_display.sh`: a real `main`
// window whose page calls commands, receives events and is drawn to a PNG; a second launch that
// hands over; refused calls from another window and from a foreign origin; the window-state file.
// Every step waits for the page's own signal; an overall time limit ends a stuck run.
// With --no-bus it runs the same under a session-bus address that leads nowhere, so the second
// launch hands over through the private single-instance channel instead.
#include "shell/app_origin.hpp"
#include "shell/command_access.hpp"
#include "shell/window_state.hpp"
#include "shell_gui/gui_fixture.hpp"
#include "shell_gui/pages.hpp"

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using gui_test::say;
using nlohmann::json;

const std::string refused_probe = "Command get_config not allowed by ACL";
const std::string fail_me_text = "fail_me went wrong: \"quoted\", ünïcödé, back\\slash";

// Starts this program again as a later launch and waits for its exit code.
int second_launch(const std::string& app_id, const std::string& link) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--second-launch", app_id, link};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[8] = {};
  in.read(head, 8);
  return in && std::string(head, 8) == "\x89PNG\r\n\x1a\n" && fs::file_size(file) > 1000;
}

class Smoke : gui_test::ShellFixture {
 public:
  Smoke(fs::path root, std::string app_id, bool no_bus)
      : root_(std::move(root)), app_id_(std::move(app_id)), no_bus_(no_bus) {}

  int run() {
    if (!start_probe_server()) return 1;
    ShellOptions options;
    options.app_id = app_id_;
    options.window_state_folder = root_ / "roaming";
    fs::create_directories(options.window_state_folder);
    // A stored state for "other" is restored; the one for "main" is ignored.
    (void)write_window_states(options.window_state_folder / window_state_file_name,
                              {{"main", {300, 300, 0, 0, false, true}}, {"other", {500, 400, 10, 20, false, true}}});
    shell_ = make_gtk_shell(options);
    serve_app_pages({{"/index.html", smoke::main_page}, {"/probe.html", probe_page()}});
    // The smoke test's own command `report` may come from anywhere, so that refused pages can say
    // what they were told; everything else follows the default rule.
    shell_->set_access_check(
        [](const CommandCall& call) { return call.name == "report" || default_command_access(call); });
    shell_->set_command_handler([this](CommandCall call, CommandReply reply) { command(call, reply); });
    shell_->set_second_instance_handler([this](std::vector<std::string> args, std::string) {
      say("second instance handed over " + std::to_string(args.size()) + " arguments");
      handed_over_ = args.size() == 4 && args[3] == "kvo://play?world=7";
      if (!handed_over_) finish(1, "second launch arguments arrived wrong");
      else maybe_open_other();
    });
    shell_->set_window_event_handler([this](const std::string& label, WindowEvent event) {
      if (label == "other" && event == WindowEvent::destroyed) {
        say("window other destroyed");
        finish(0, "");
      }
    });

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Vessmark";
    main.width = 1120;
    main.height = 700;
    main.center = true;
    main.resizable = false;
    main.maximizable = false;
    main.decorations = false;
    main.background = Rgba{11, 16, 38, 255};

    RunOptions run;
    run.args = {"shell_gui_smoke"};
    run.windows = {main};
    run.early_setup = [this]() -> Status {
      early_setup_saw_no_window_ = !shell_->has_window("main");
      return {};
    };
    run.setup = [this]() -> Status {
      setup_saw_main_ = shell_->has_window("main");
      return {};
    };
    run.on_exit = [this](int) { exit_hook_ran_ = true; };
    const int code = run_shell(run);
    for (auto& worker : workers_) worker.join();
    return verify_after_exit(code);
  }

 private:
  std::string probe_page() const {
    std::string page = smoke::probe_page;
    page.replace(page.find("PORT_TEXT"), 9, std::to_string(port_));
    return page;
  }

  bool start_probe_server() {
    server_.Get("/probe.html", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(probe_page(), "text/html");
    });
    server_.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(smoke::frame_page, "text/html");
    });
    server_.Get("/away.html", [this](const httplib::Request&, httplib::Response& response) {
      ++away_requests_;
      response.set_content("<p>away</p>", "text/html");
    });
    return start_server("probe server");
  }

  void command(const CommandCall& call, CommandReply reply) {
    const json args = json::parse(call.args, nullptr, false);
    say("command " + call.name + " from " + call.window + " at " + call.url + " " + call.args);
    if (call.name == "echo") {
      // Answered from another thread, as the task-based commands will be.
      workers_.emplace_back([reply, args] { reply.resolve(args.dump()); });
    } else if (call.name == "fail_me") {
      reply.reject(fail_me_text);
    } else if (call.name == "page_ready") {
      reply.resolve("null");
      check(call.window == "main" && args.value("shown", "") == "hello back", "the page did not show the answer");
      check(saw_error_text_, "the page did not get the error text unchanged");
      check(setup_saw_main_, "setup ran before the main window existed");
      check(early_setup_saw_no_window_, "the early setup ran after the main window existed");
      check(shell_->has_decorations("main") == Result<bool>(false), "main has a native frame");
      // In order across threads: 1 from here, 2 and 3 from a worker that starts afterwards.
      check(bool(shell_->emit("test-event", R"({"n":1})")), "emit refused");
      workers_.emplace_back([this] {
        (void)shell_->emit("test-event", R"({"n":2})");
        (void)shell_->emit("test-event", R"({"n":3})");
      });
      check(!shell_->emit("bad name", "{}"), "a bad event name was accepted");
    } else if (call.name == "event_seen") {
      reply.resolve("null");
      seen_.push_back(args.value("n", 0));
      if (seen_.size() == 3) {
        check(seen_ == std::vector<int>{1, 2, 3}, "events arrived out of order");
        take_snapshot();
      }
    } else if (call.name == "report") {
      reply.resolve("null");
      report(call, args.value("case", ""), args.value("text", ""));
    } else {
      reply.reject(command_not_found_text(call.name));
    }
  }

  void report(const CommandCall& call, const std::string& which, const std::string& text) {
    if (which == "error") {
      saw_error_text_ = text == fail_me_text;
      if (!saw_error_text_) finish(1, "error text changed on the way: " + text);
    } else if (which == "probe" && call.window == "other") {
      check(text == refused_probe, "the other window was not refused: " + text);
      const auto other = shell_->window("other");
      check(other && other->width == 500 && other->height == 400, "the stored window state was not restored");
      // The page now embeds a frame (report "frame"), then moves to a data: page that tries to
      // leave; the navigation policy's refusal leads on (stopped_leaving).
    } else if (which == "frame" && call.window == "other") {
      frame_loaded_ = text == server_url("");
      check(frame_loaded_, "the frame came from " + text);
    } else if (which == "probe" && call.window == "main") {
      check(!call.local && text == refused_probe, "a foreign page in main was not refused: " + text);
      // No notification service on this bus: the bus itself answers at once that none is there;
      // with no bus at all the connection is refused at once. A notify that waited for a service
      // instead would end with a time-out, and hold the main thread all that while.
      const auto notified = shell_->notify("Vessmark", "smoke test");
      say(std::string("notification: ") + (notified ? "shown" : notified.error()));
      const std::string_view immediate_answer =
          no_bus_ ? "Could not connect" : "org.freedesktop.DBus.Error.ServiceUnknown";
      check(!notified && notified.error().find(immediate_answer) != std::string::npos,
            "with no notification service, notify must fail with the answer that none is there");
      check(bool(shell_->close("other")), "close failed");
    } else {
      finish(1, "unexpected report " + which + ": " + text);
    }
  }

  void take_snapshot() {
    shell_->snapshot("main", root_ / "main.png", [this](Status written) {
      check(bool(written), "snapshot failed: " + (written ? std::string() : written.error()));
      check(is_png(root_ / "main.png"), "the snapshot is not a PNG");
      say("snapshot written");
      workers_.emplace_back([this] {
        const int code = second_launch(app_id_, "kvo://play?world=7");
        shell_->run_on_main_thread([this, code] {
          say("second launch exited with " + std::to_string(code));
          second_exit_ = code;
          if (code != 0) finish(1, "the second launch did not exit with 0");
          maybe_open_other();
        });
      });
    });
  }

  void maybe_open_other() {
    if (!handed_over_ || second_exit_ != 0) return;
    WindowConfig other;
    other.label = "other";
    other.url = "probe.html";
    other.width = 320;
    other.height = 240;
    WindowHooks hooks;
    // The application's own pages and data: addresses; no web address at all.
    hooks.navigation = NavigationRule{{}, {"vessmark", "data"}};
    hooks.refused = [this](const std::string& url) {
      // The rule judges the window's own navigations, never a frame inside its page.
      if (url.find("/frame.html") != std::string::npos) {
        shell_->run_on_main_thread([this, url] { finish(1, "a frame's address was refused: " + url); });
        return;
      }
      // Told inside WebKit's callback; act on it once that has returned.
      shell_->run_on_main_thread([this, url] { stopped_leaving(url); });
    };
    check(bool(shell_->create_window(other, hooks)), "cannot create the other window");
  }

  void stopped_leaving(const std::string& url) {
    check(url == server_url("/away.html"), "unexpected navigation " + url);
    check(frame_loaded_, "the window left before its frame had loaded");
    // Only the data: page leads here, so the window did show it. The refused address was stopped
    // before its request went out: the server never saw it.
    check(away_requests_ == 0, "the refused address was fetched before it was refused");
    // Now the main window on a foreign origin.
    check(bool(shell_->navigate("main", server_url("/probe.html"))), "navigate failed");
  }

  int verify_after_exit(int code) {
    if (code != 0) return code;
    if (!exit_hook_ran_) {
      say("FAILED: the exit hook did not run");
      return 1;
    }
    const auto states = read_window_states(root_ / "roaming" / window_state_file_name);
    if (!states || states->contains("main") ||
        !(states->contains("other") && states->at("other").width == 500 && states->at("other").height == 400 &&
          states->at("other").visible && !states->at("other").maximized)) {
      say("FAILED: window state file wrong: " + (states ? std::string("other not as shown, or main saved") : states.error()));
      return 1;
    }
    if (no_bus_) {
      const fs::path channel = root_ / "runtime" / app_id_;
      std::error_code error;
      const auto mode = fs::status(channel, error).permissions();
      if (error || mode != fs::perms::owner_all || fs::exists(channel / "instance.sock")) {
        say("FAILED: the private channel folder is missing, not private, or its socket was left behind");
        return 1;
      }
    }
    say("passed");
    return 0;
  }

  fs::path root_;
  std::string app_id_;
  bool no_bus_ = false;
  std::vector<std::jthread> workers_;  // main thread only
  std::vector<int> seen_;
  bool saw_error_text_ = false;
  bool setup_saw_main_ = false;
  bool early_setup_saw_no_window_ = false;
  bool handed_over_ = false;
  int second_exit_ = -1;
  bool exit_hook_ran_ = false;
  bool frame_loaded_ = false;
  std::atomic<int> away_requests_{0};  // counted on the server's threads
};

}  // namespace
}  // namespace vessmark

int main(int argc, char** argv) {
  using namespace vessmark;
  if (argc >= 3 && std::string_view(argv[1]) == "--second-launch") {
    ShellOptions options;
    options.app_id = argv[2];
    auto shell = make_gtk_shell(options);
    RunOptions run;
    run.args.assign(argv, argv + argc);
    run.setup = [] () -> Status { return fail("a later launch must not run setup"); };
    return shell->run(run);
  }

  gui_test::GuiTestRun test_run("smoke", "vessmark-shell-smoke");
  const fs::path& root = test_run.root();
  if (root.empty()) return 1;
  const bool no_bus = argc >= 2 && std::string_view(argv[1]) == "--no-bus";
  if (no_bus) {
    // Inherited by the second launch too.
    fs::create_directory(root / "runtime");
    fs::permissions(root / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  const std::string app_id = "net.vessmark.shellsmoke.p" + std::to_string(getpid());
  return test_run.done(Smoke(root, app_id, no_bus).run());
}
