// GUI test of what the GTK shell does about the pages' web processes, run under
// `dbus-run-session -- private_display.sh`, with a `main` page of the application's scheme and a `game`
// page of a loopback server:
// - a call of 50 MB from the game page, through the page's API or sent by the page itself, is
//   refused with a short text, before the native side takes it in (this process's peak memory,
//   while the call and a fixed number of the main page's quick calls are out, grows by less than
//   the call's size), the API's without leaving the page, the main page's calls are answered
//   meanwhile, and one from the main page never reaches the command handler;
// - the web processes are killed (as an out-of-memory kill or a driver fault would end them): each
//   window loads its page again, whose commands answer, and an answer still owed to a page that
//   died goes nowhere; the third end within a minute leaves a notice with a close button instead
//   of a reload, and that button closes the window;
// - while a page loads again, and under the notice, the window shows its own dark background, not
//   the toolkit's light grey, and the notice reads light on dark (pictures of each window drawn at
//   those moments go to the folder given as the first argument).
// Every step waits for a page's signal or for the window to show the notice; an overall time limit
// ends a stuck run.
#include "shell/command_access.hpp"
#include "shell/page_restarts.hpp"
#include "shell_gui/gui_fixture.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using gui_test::say;
using nlohmann::json;

constexpr int size_rounds = 3;
// The main page's quick calls beside each of the game page's calls. A fixed number: the memory a
// call leaves behind (held for a while by the address sanitizer, by the web engine's heap until it
// collects) must not follow how many calls a machine fits into the wait.
constexpr int quick_calls_per_phase = 20;

// The windows' backgrounds, as the launcher's main and game windows have theirs. The pages draw
// the same, as the launcher's do: a picture of a window while its page comes back then shows the
// toolkit's colour only where neither the window nor the page drew, whichever came first.
constexpr Rgba main_background{0x0B, 0x10, 0x26, 255};
constexpr Rgba game_background{9, 12, 28, 255};

// On every load: one call, whose answer goes back with the page's readiness. On "quick" the main
// page makes the given number of `echo` calls back to back, then says so; on "hold" it makes a call
// that the test keeps unanswered. Its last act is a call over the limit.
constexpr const char* main_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>main</title></head><body style="background: #0b1026"><p>main</p><script>
const api = window.__VESSMARK__;
const outcome = (promise) => promise.then((answer) => "resolved " + JSON.stringify(answer), (error) => error);
api.listen("quick", async ({ payload }) => {
  for (let call = 0; call < payload.calls; ++call) await api.invoke("echo", { quick: true });
  api.invoke("report", { case: "quick-done" });
});
api.listen("own-big", () => {
  outcome(api.invoke("no_such_command", { a: "z".repeat(50 << 20) }))
    .then((text) => api.invoke("report", { case: "own-big", text }));
});
api.listen("hold", () => {
  api.invoke("hold", {}).then((answer) => api.invoke("report", { case: "stale", text: JSON.stringify(answer) }));
  api.invoke("report", { case: "holding" });
});
api.invoke("echo", { from: "main" }).then((answer) => api.invoke("ready", { echo: answer }));
</script></body></html>)HTML";

// On "size-probe": rounds of a small refused call and two of 50 MB, each between two reports that
// open and end its phase (the end is answered once the main page's quick calls of the phase are).
// One big call goes through the page's API; the other the page hands to the channel itself, as the
// API does, by the event a script of any game page can dispatch. Every call of 50 MB that the API
// lets go to the channel shows in the result: the API refuses it without copying it across.
constexpr const char* game_page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>game</title></head><body style="background: #090c1c"><p>game</p><script>
const api = window.__VESSMARK__;
const outcome = (promise) => promise.then((answer) => "resolved " + JSON.stringify(answer), (error) => error);
let bigCallsOut = 0;
document.addEventListener("vessmark-call", (event) => {
  if (String(event.detail).length > @LIMIT@) ++bigCallsOut;
});
let ownCalls = 0;
function ownCall(name, args) {
  const id = -++ownCalls;  // apart from the API's own calls, which count up from 1
  return new Promise((resolve, reject) => {
    const answered = (event) => {
      const message = JSON.parse(String(event.detail));
      if (message.id !== id) return;
      document.removeEventListener("vessmark-answer", answered);
      const reply = JSON.parse(message.reply);
      if (typeof reply.error === "string") reject(reply.error);
      else resolve(JSON.parse(reply.ok));
    };
    document.addEventListener("vessmark-answer", answered);
    document.dispatchEvent(new CustomEvent("vessmark-call", {
      detail: JSON.stringify({ id, name, args: JSON.stringify(args) })
    }));
  });
}
api.listen("size-probe", async () => {
  const texts = [];
  for (let round = 0; round < @ROUNDS@; ++round) {
    for (const kind of ["small", "big", "big-event"]) {
      const args = { a: "z".repeat(kind === "small" ? 1 << 10 : 50 << 20) };
      await api.invoke("report", { case: "phase", phase: kind });
      const sent = bigCallsOut;
      const call = kind === "big-event" ? ownCall("no_such_command", args) : api.invoke("no_such_command", args);
      const text = await outcome(call);
      const crossed = kind === "big" && bigCallsOut > sent ? " (the API let it go to the channel)" : "";
      texts.push(kind + ": " + text + crossed);
      await api.invoke("report", { case: "phase-end" });
    }
  }
  api.invoke("report", { case: "size-result", texts });
});
api.invoke("echo", { from: "game" }).then((answer) => api.invoke("ready", { echo: answer }));
</script></body></html>)HTML";

// The program file a process runs and the start vector the kernel gave it with that program (empty
// once it is gone). A fork shares both with its parent until it starts a program of its own.
std::string program_image(pid_t pid) {
  const fs::path folder = "/proc/" + std::to_string(pid);
  const auto vector = [&folder] {
    std::ifstream file(folder / "auxv", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string before = vector();
    struct stat program {};
    if (before.empty() || ::stat((folder / "exe").c_str(), &program) != 0) return {};
    // A program started between the readings shows in the second vector.
    if (vector() == before) return std::to_string(program.st_dev) + ":" + std::to_string(program.st_ino) + ":" + before;
  }
  return {};
}

// The web engine's content processes among this process's descendants; a fork of one that has not
// started its own program yet (it shows the same name meanwhile) is not one.
std::vector<pid_t> web_processes() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string file = entry.path().filename().string();
    if (file.empty() || !std::all_of(file.begin(), file.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses; it ends at the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(file);
    parent[pid] = ppid;
    name[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : name) {
    // The kernel keeps 15 bytes of a name: "WebKitWebProcess" shows as "WebKitWebProces".
    if (!comm.starts_with("WebKitWebProces")) continue;
    std::set<pid_t> seen;
    for (pid_t up = parent[pid]; up > 1 && seen.insert(up).second; up = parent[up]) {
      if (up == getpid()) {
        const auto parent_name = name.find(parent[pid]);
        const std::string image = program_image(pid);
        const bool unstarted_fork = parent_name != name.end() && parent_name->second.starts_with("WebKitWebProces") &&
                                    !image.empty() && image == program_image(parent[pid]);
        if (!unstarted_fork) found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The window's content: the web view, or the notice of a page that could not be started again.
GtkStack* content_of(std::string_view title) {
  GList* windows = gtk_window_list_toplevels();
  GtkStack* stack = nullptr;
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* text = gtk_window_get_title(window);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (text && title == text && child && GTK_IS_STACK(child)) stack = GTK_STACK(child);
  }
  g_list_free(windows);
  return stack;
}

// What the notice of the window says and its close button, when the notice shows.
struct Notice {
  std::string text;
  GtkButton* close = nullptr;
};

void collect(GtkWidget* widget, Notice& notice) {
  if (GTK_IS_LABEL(widget) && notice.text.empty()) notice.text = gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_BUTTON(widget) && !notice.close) notice.close = GTK_BUTTON(widget);
  if (GTK_IS_BUTTON(widget) || !GTK_IS_CONTAINER(widget)) return;
  gtk_container_foreach(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) {
    collect(child, *static_cast<Notice*>(data));
  }, &notice);
}

std::optional<Notice> notice_of(std::string_view title) {
  GtkStack* stack = content_of(title);
  if (!stack) return std::nullopt;
  const char* shown = gtk_stack_get_visible_child_name(stack);
  if (!shown || std::string_view(shown) != "stopped") return std::nullopt;
  Notice notice;
  collect(gtk_stack_get_visible_child(stack), notice);
  return notice;
}

// A window as it draws itself now, into an image of its size.
class Picture {
 public:
  explicit Picture(GtkWidget* window)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(window),
                                            gtk_widget_get_allocated_height(window))) {
    cairo_t* cr = cairo_create(surface_);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

  Rgba at(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, row + x * 4, 4);
    return Rgba{std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 8), std::uint8_t(pixel), std::uint8_t(pixel >> 24)};
  }

  void save(const fs::path& file) const {
    if (cairo_surface_write_to_png(surface_, file.c_str()) != CAIRO_STATUS_SUCCESS) {
      say("cannot write " + file.string());
    }
  }

 private:
  cairo_surface_t* surface_;
};

std::string text_of(Rgba c) {
  return "rgb(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

bool near(Rgba a, Rgba b) {
  const auto close = [](int x, int y) { return std::abs(x - y) <= 2; };
  return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue);
}

int lightness(Rgba c) { return (c.red * 299 + c.green * 587 + c.blue * 114) / 1000; }

// The pixels of the picture at the centre and near each corner that are not `expected`, as text.
std::string off_colour(const Picture& picture, Rgba expected) {
  const int w = picture.width();
  const int h = picture.height();
  std::string found;
  for (const auto& [x, y] : {std::pair{w / 2, h / 2}, {4, 4}, {w - 5, 4}, {4, h - 5}, {w - 5, h - 5}}) {
    if (near(picture.at(x, y), expected)) continue;
    found += " " + text_of(picture.at(x, y)) + " at " + std::to_string(x) + "," + std::to_string(y);
  }
  return found;
}

GtkWidget* toplevel_titled(std::string_view title) {
  GtkStack* stack = content_of(title);
  return stack ? gtk_widget_get_toplevel(GTK_WIDGET(stack)) : nullptr;
}

class PageProcessGui : gui_test::ShellFixture {
 public:
  PageProcessGui(std::string app_id, fs::path pictures) : app_id_(std::move(app_id)), pictures_(std::move(pictures)) {}

  int run() {
    server_.Get("/game.html", [](const httplib::Request&, httplib::Response& response) {
      std::string page = game_page;
      page.replace(page.find("@ROUNDS@"), 8, std::to_string(size_rounds));
      page.replace(page.find("@LIMIT@"), 7, std::to_string(command_message_limit));
      response.set_content(page, "text/html");
    });
    if (!start_server("game server stand-in")) return 1;
    ShellOptions options;
    options.app_id = app_id_;
    shell_ = make_gtk_shell(options);
    serve_app_pages({{"/index.html", main_page}});
    // The main page may call anything; the game page only the test's own commands, as the
    // launcher's game page holds only a few grants.
    shell_->set_access_check([this](const CommandCall& call) {
      seen_by_access_.push_back(call.window + " " + call.name);
      if (call.window == "main") return call.local;
      return call.name == "echo" || call.name == "ready" || call.name == "report";
    });
    shell_->set_command_handler([this](CommandCall call, CommandReply reply) { command(call, std::move(reply)); });
    shell_->set_window_event_handler([this](const std::string& label, WindowEvent event) {
      if (event == WindowEvent::destroyed) closed(label);
    });

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "main window";
    main.width = 480;
    main.height = 320;
    main.decorations = false;  // as the launcher's: the page draws the frame
    main.background = main_background;
    RunOptions run;
    run.args = {"page_process_gui"};
    run.windows = {main};
    const int code = run_shell(run);
    if (code == 0) say("passed");
    return code;
  }

 private:
  void command(const CommandCall& call, CommandReply reply) {
    const json args = json::parse(call.args, nullptr, false);
    if (call.name == "echo") {
      if (call.window == "main" && args.value("quick", false)) ++quick_calls_[phase_];
      reply.resolve(call.args);
      return;
    }
    if (call.name == "hold") {
      held_.emplace(std::move(reply));
      return;
    }
    if (call.name != "ready" && call.name != "report") {
      if (call.args.size() > command_message_limit) handled_big_ = true;
      reply.reject(command_not_found_text(call.name));
      return;
    }
    if (call.name == "report" && args.value("case", "") == "phase-end") {
      phase_end_.emplace(std::move(reply));
      end_phase();
      return;
    }
    reply.resolve("null");
    if (call.name == "ready") {
      ready(call.window, args);
    } else {
      report(call.window, args);
    }
  }

  void ready(const std::string& window, const json& args) {
    const int load = ++loads_[window];
    say(window + " ready, load " + std::to_string(load));
    check(args.value("echo", json()) == json{{"from", window}}, window + "'s first call got " + args.dump());
    if (stage_ == Stage::start) {
      if (window == "main") {
        WindowConfig game;
        game.label = "game";
        game.url = server_url("/game.html");
        game.title = "game window";
        game.width = 480;
        game.height = 320;
        game.background = game_background;
        check(bool(shell_->create_window(game)), "cannot create the game window");
      } else {
        stage_ = Stage::size;
        say("size probe");
        (void)shell_->emit("size-probe", "null");
      }
      return;
    }
    if (stage_ != Stage::crash) {
      finish(1, window + " loaded again out of turn");
      return;
    }
    if (load > round_ + 1) {
      finish(1, window + " loaded more often than its process was killed");
      return;
    }
    if (loads_["main"] != round_ + 1 || loads_["game"] != round_ + 1) return;
    // Both pages are back, each with a command answered.
    if (round_ == 1) {
      // The answer owed to the page that died goes nowhere; the page that came after it works on.
      say("answering the call of the page that died");
      held_->resolve("\"late\"");
      held_.reset();
    }
    kill_pages();
  }

  void report(const std::string& window, const json& args) {
    const std::string which = args.value("case", "");
    if (which == "phase") {
      start_phase(args.value("phase", "none"));
    } else if (which == "quick-done") {
      quick_done_ = true;
      end_phase();
    } else if (which == "size-result") {
      size_texts_ = args.value("texts", json());
      judge_size();
    } else if (which == "own-big") {
      const std::string text = args.value("text", "");
      say("main's own big call: " + text);
      check(text == command_message_too_large_text, "the main page's 50 MB call was answered " + text);
      check(!handled_big_, "the handler got the 50 MB call");
      stage_ = Stage::crash;
      (void)shell_->emit("hold", "null");
    } else if (which == "holding") {
      kill_pages();
    } else if (which == "stale") {
      finish(1, "a page got the answer owed to the page before it: " + args.value("text", ""));
    } else {
      finish(1, "unexpected report " + which + " from " + window);
    }
  }

  // A figure of this process's status in KiB ("VmRSS", "VmHWM"), or -1.
  static long memory_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
  }

  // A call of the game page goes out: this process's peak memory counts from here, what it holds
  // now and what the phase adds, with the main page's quick calls beside the call.
  void start_phase(const std::string& phase) {
    phase_ = phase;
    quick_done_ = false;
    check(bool(std::ofstream("/proc/self/clear_refs") << "5"), "cannot reset the peak memory");
    phase_before_ = memory_kib("VmRSS");
    (void)shell_->emit("quick", json{{"calls", quick_calls_per_phase}}.dump());
  }

  // The phase ends once the game page's call is answered and the main page's quick calls are.
  void end_phase() {
    if (!phase_end_ || !quick_done_) return;
    const long peak = memory_kib("VmHWM");
    check(phase_before_ > 0 && peak > 0, "cannot read this process's memory");
    long& grown = peak_growth_[phase_];
    grown = std::max(grown, peak - phase_before_);
    phase_ = "none";
    phase_end_->resolve("null");
    phase_end_.reset();
  }

  void judge_size() {
    say("size texts: " + size_texts_.dump());
    json expected = json::array();
    for (int round = 0; round < size_rounds; ++round) {
      expected.push_back("small: " + command_refused_text("no_such_command"));
      expected.push_back(std::string("big: ") + command_message_too_large_text);
      expected.push_back(std::string("big-event: ") + command_message_too_large_text);
    }
    check(size_texts_ == expected, "the game page's calls were answered " + size_texts_.dump());
    // The big calls never reached the native side's checks; the small ones did.
    const auto small_seen = std::ranges::count(seen_by_access_, std::string("game no_such_command"));
    check(small_seen == size_rounds,
          "the access check saw " + std::to_string(small_seen) + " calls of the game page, not only the small ones");
    // The main page's quick calls were answered while the game page's calls were out, each phase's
    // within it.
    const int quick_calls = size_rounds * quick_calls_per_phase;
    check(quick_calls_["small"] == quick_calls && quick_calls_["big"] == quick_calls &&
              quick_calls_["big-event"] == quick_calls && quick_calls_["none"] == 0,
          "the main page's quick calls came " + std::to_string(quick_calls_["small"]) + ", " +
              std::to_string(quick_calls_["big"]) + ", " + std::to_string(quick_calls_["big-event"]) + " and " +
              std::to_string(quick_calls_["none"]) + " in the small, the two big and no call's phase, not " +
              std::to_string(quick_calls) + " in each call's phase and 0");
    // The big calls never crossed over: were one taken in, its 50 MB would have been in this
    // process at once (the windows' thread took it in whole before it could refuse it). The phase
    // holds the same work on any machine, so its figure does too.
    say("peak memory over what was held as a phase began, at most: " + std::to_string(peak_growth_["small"]) +
        " KiB with a small call, " + std::to_string(peak_growth_["big"]) + " KiB with a big one through the API, " +
        std::to_string(peak_growth_["big-event"]) + " KiB with a big one the page sent itself (each beside " +
        std::to_string(quick_calls_per_phase) + " quick calls)");
    for (const char* kind : {"big", "big-event"}) {
      check(peak_growth_[kind] < 50 * 1024, std::string("this process took a big call (") + kind +
                                                ") in: its peak memory grew by " +
                                                std::to_string(peak_growth_[kind]) + " KiB");
    }
    (void)shell_->emit("own-big", "null");
  }

  void kill_pages() {
    ++round_;
    if (round_ == 1) {
      for (const auto* title : {"main window", "game window"}) {
        GtkStack* stack = content_of(title);
        check(stack != nullptr, std::string("no content in the ") + title);
        if (!stack) return;
        // Connected after the shell's own handler, so it runs once the page is asked to load again.
        g_signal_connect(gtk_stack_get_child_by_name(stack, "page"), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
                           static_cast<PageProcessGui*>(self)->reloading(GTK_WIDGET(view));
                         }),
                         this);
      }
    }
    const auto pids = web_processes();
    say("round " + std::to_string(round_) + ": killing " + std::to_string(pids.size()) + " web processes");
    check(!pids.empty(), "no web process found");
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    if (round_ == PageRestarts::ends_allowed) {
      // Neither page comes back: both windows show the notice.
      g_timeout_add(20, [](gpointer self) -> gboolean {
        return static_cast<PageProcessGui*>(self)->notices_shown() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      }, this);
    }
  }

  // A page whose process ended is being loaded again: until it paints, the window shows its own
  // background, all over. Pictured once the window has drawn its next frame, as a player sees it.
  void reloading(GtkWidget* view) {
    if (round_ >= int(PageRestarts::ends_allowed)) return;
    GtkWidget* window = gtk_widget_get_toplevel(view);
    after_next_frame(window, [this, window] { picture_reload(window); });
  }

  struct FrameWait {
    std::function<void()> then;
    gulong handler = 0;
  };

  static void frame_drawn(GdkFrameClock* clock, gpointer data) {
    auto* wait = static_cast<FrameWait*>(data);
    g_signal_handler_disconnect(clock, wait->handler);
    wait->then();
    delete wait;
  }

  // Runs `then` once `window` has laid out and drawn its next frame.
  void after_next_frame(GtkWidget* window, std::function<void()> then) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    check(clock != nullptr, "a window has no frame clock");
    if (!clock) return;
    auto* wait = new FrameWait{std::move(then)};
    wait->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(frame_drawn), wait);
    gtk_widget_queue_draw(window);
  }

  void picture_reload(GtkWidget* window) {
    const std::string title = gtk_window_get_title(GTK_WINDOW(window));
    const Rgba background = title == "main window" ? main_background : game_background;
    const Picture picture(window);
    picture.save(pictures_ / (title.substr(0, title.find(' ')) + "-reload-" + std::to_string(round_) + ".png"));
    const std::string off = off_colour(picture, background);
    say(title + " while its page loads again: " + (off.empty() ? "its background" : off));
    check(off.empty(), "while its page loads again the " + title + " shows" + off + ", not " + text_of(background));
  }

  // The notice lies on the window's dark background, its text and its button's label light, the
  // button dark.
  void check_notice_look(std::string_view title, Rgba background) {
    GtkWidget* window = toplevel_titled(title);
    const Picture picture(window);
    picture.save(pictures_ / (std::string(title.substr(0, title.find(' '))) + "-notice.png"));
    const std::string off = off_colour(picture, background);
    check(off.empty(), std::string("under the notice the ") + std::string(title) + " shows" + off);
    GtkWidget* label = nullptr;
    GtkWidget* button = nullptr;
    const auto notice = notice_of(title);
    button = GTK_WIDGET(notice->close);
    GtkWidget* box = gtk_stack_get_visible_child(content_of(title));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* item = children; item; item = item->next) {
      if (GTK_IS_LABEL(item->data)) label = GTK_WIDGET(item->data);
    }
    g_list_free(children);
    // The lightest and the darkest pixel within each widget's place in the window.
    const auto range = [&](GtkWidget* widget) {
      int x = 0;
      int y = 0;
      gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
      const int w = gtk_widget_get_allocated_width(widget);
      const int h = gtk_widget_get_allocated_height(widget);
      int lightest = 0;
      int darkest = 255;
      for (int j = std::max(0, y); j < std::min(picture.height(), y + h); ++j) {
        for (int i = std::max(0, x); i < std::min(picture.width(), x + w); ++i) {
          lightest = std::max(lightest, lightness(picture.at(i, j)));
          darkest = std::min(darkest, lightness(picture.at(i, j)));
        }
      }
      return std::pair{lightest, darkest};
    };
    check(label != nullptr, "the notice has no text");
    if (!label) return;
    const auto [text_light, text_dark] = range(label);
    const auto [button_light, button_dark] = range(button);
    // The button's middle row, away from its label: its own ground.
    int bx = 0;
    int by = 0;
    gtk_widget_translate_coordinates(button, window, 3, gtk_widget_get_allocated_height(button) / 2, &bx, &by);
    const int button_ground = lightness(picture.at(bx, by));
    say(std::string(title) + " notice: text " + std::to_string(text_dark) + "-" + std::to_string(text_light) +
        ", button " + std::to_string(button_dark) + "-" + std::to_string(button_light) + " on " +
        std::to_string(button_ground));
    check(text_dark <= lightness(background) + 2 && text_light >= 180,
          std::string("the notice's text in the ") + std::string(title) + " is not light on dark");
    check(button_ground < 110 && button_light >= 180,
          std::string("the notice's button in the ") + std::string(title) + " is not light on dark");
  }

  bool notices_shown() {
    const auto game = notice_of("game window");
    const auto main = notice_of("main window");
    if (!game || !main) return false;
    for (const auto* notice : {&*game, &*main}) {
      check(notice->text == page_stopped_text, "the notice says " + notice->text);
      check(notice->close != nullptr, "the notice has no close button");
    }
    // Each pictured once its notice is drawn; then the game window is closed with its button.
    after_next_frame(toplevel_titled("main window"), [this] {
      check_notice_look("main window", main_background);
      after_next_frame(toplevel_titled("game window"), [this] {
        check_notice_look("game window", game_background);
        say("both windows show the notice; closing the game window with its button");
        // From the loop, not from inside this frame's signal.
        shell_->run_on_main_thread([] {
          if (const auto notice = notice_of("game window"); notice && notice->close) gtk_button_clicked(notice->close);
        });
      });
    });
    return true;
  }

  void closed(const std::string& label) {
    say(label + " closed");
    if (label == "game") {
      check(round_ == PageRestarts::ends_allowed, "the game window closed before its notice");
      // The other window's notice is still there and closes its window too.
      check(notice_of("main window").has_value(), "the main window's notice went");
      shell_->run_on_main_thread([] {
        if (const auto notice = notice_of("main window"); notice && notice->close) gtk_button_clicked(notice->close);
      });
      return;
    }
    check(label == "main" && !shell_->has_window("game"), "the windows closed in another order");
    check(loads_["main"] == PageRestarts::ends_allowed && loads_["game"] == PageRestarts::ends_allowed,
          "a page was loaded again after its third end");
    finish(0, "");
  }

  enum class Stage { start, size, crash };
  std::string app_id_;
  fs::path pictures_;  // where the pictures of the windows go
  Stage stage_ = Stage::start;
  std::map<std::string, int> loads_;
  int round_ = 0;  // kills so far
  std::optional<CommandReply> held_;
  std::vector<std::string> seen_by_access_;  // "window name" of every call the access check saw
  bool handled_big_ = false;  // the handler got a call over the limit
  std::string phase_ = "none";  // of the game page's call that is out: "small", "big" or "none"
  long phase_before_ = -1;  // KiB, as the phase began
  bool quick_done_ = false;  // the main page's quick calls of the phase are answered
  std::optional<CommandReply> phase_end_;  // the game page's report that its call of the phase is answered
  std::map<std::string, long> peak_growth_;  // KiB, the most a phase of each kind added to the peak
  std::map<std::string, int> quick_calls_;  // the main page's quick calls, by the phase they came in
  json size_texts_;
};

}  // namespace
}  // namespace vessmark

int main(int argc, char** argv) {
  using namespace vessmark;
  gui_test::GuiTestRun test_run("page-process", "vessmark-page-process");
  if (test_run.root().empty()) return 1;
  const std::filesystem::path pictures = argc >= 2 ? argv[1] : test_run.root();
  std::error_code ignored;
  std::filesystem::create_directories(pictures, ignored);
  return test_run.done(PageProcessGui("net.vessmark.pageprocess.p" + std::to_string(getpid()), pictures).run());
}
