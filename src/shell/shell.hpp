#pragma once
// The desktop shell: windows with one web view each, named commands from pages, events to pages,
// the application's asset scheme, single instance, window-state persistence and notifications.
// Kept as small as a web-view library's interface; backends live in their own folders (shell/gtk/)
// and a recording fake (fake_shell.hpp) serves the behaviour tests of other subsystems.
#include "core/result.hpp"
#include "shell/command_reply.hpp"
#include "shell/navigation_rule.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vessmark {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;
};

// A picture in memory: width x height pixels, rows top-down, four bytes (red, green, blue, alpha)
// per pixel.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// One window to create. `url` is either an absolute address or a path of the application's
// asset scheme ("index.html" loads app_url("index.html")).
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Vessmark";
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  std::optional<Rgba> background;  // shown before the page draws
  bool visible = true;
};

// What the shell reports about a live window.
struct WindowInfo {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool focused = false;  // the window has the input focus
  bool resizable = true;
  bool maximizable = true;
};

// One command call from a window's top page (frames never reach the command channel), as the
// access check and the command handler see it.
struct CommandCall {
  std::string window;  // label of the calling page's window
  std::string url;     // full address of the calling page
  bool local = false;  // the page is served by the application's own asset scheme
  std::string name;    // the command name exactly as the page sent it
  std::string args;    // the arguments as JSON text (an object; "{}" when the page gave none)
};

// A top page that asks for the command channel: its window and its address.
struct CallingPage {
  std::string window;
  std::string url;
  bool local = false;  // served by the application's own asset scheme
};

// Whether a page may hold the command channel at all: only a page that some grant admits gets it
// (and with it the events); any other page's calls are refused. Main thread.
using PageCheck = std::function<bool(const CallingPage& page)>;

// Run before the command handler, before the arguments are taken in (`args` is empty then).
// Refused calls are answered with command_refused_text(name) and never reach the handler. Main
// thread.
using AccessCheck = std::function<bool(const CommandCall& call)>;

// Every allowed call, exactly one reply each (see CommandReply). Main thread.
using CommandHandler = std::function<void(CommandCall call, CommandReply reply)>;

// One answer of the asset scheme.
struct Asset {
  int status = 200;
  std::string mime_type;
  std::string bytes;
};

// `path` is the request's path on the application origin as requested (still percent-encoded,
// "/" at least, query and fragment cut off); empty for a request on the scheme but off the origin
// (asset_request_path). An error is answered with status 500 and the text. Main thread.
using AssetHandler = std::function<Result<Asset>(std::string_view path)>;

// A main-frame address that a window's navigation rule refused, or a page's request for a new
// window (the shell never opens one itself). Main thread.
using NewWindowHandler = std::function<void(const std::string& url)>;

struct WindowHooks {
  // Unset: every navigation is allowed. Set: the window's main frame loads only what the rule
  // allows, a page's own move of the whole window to a data: address included; an http or https
  // address it refuses is stopped before its request is sent. Frames embedded in the page are not
  // judged (navigation_moment.hpp says when a backend judges what).
  std::optional<NavigationRule> navigation;
  // Told of each main-frame address the rule refused, after it was stopped. Empty: nothing is told.
  NewWindowHandler refused;
  NewWindowHandler new_window;   // empty: new-window requests are dropped
};

enum class WindowEvent { close_requested, destroyed, focused, unfocused };
// Main thread.
using WindowEventHandler = std::function<void(const std::string& label, WindowEvent event)>;

// A later launch of the program handed over its argument vector (program path first) and its
// working folder; that launch has already ended with exit code 0. Main thread.
using SecondInstanceHandler =
    std::function<void(std::vector<std::string> args, std::string working_folder)>;

// Where the web views keep what pages store (local storage, IndexedDB, HSTS) and what the engine
// caches. Empty: the engine's own choice, which follows the XDG variables as they are, a relative
// one as a folder under wherever the program was started.
struct WebFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
  bool operator==(const WebFolders&) const = default;
};

struct ShellOptions {
  // The single-instance identity (a D-Bus well-known name form, e.g. "net.vessmark.launcher").
  // Without a session bus it also names the private folder of the single-instance channel.
  std::string app_id = "net.vessmark.launcher";
  // The name that notifications carry.
  std::string app_name = "Vessmark";
  // Where `.window-state.json` lives; empty: window state is neither restored nor saved.
  std::filesystem::path window_state_folder;
  // Windows whose state is never restored nor saved.
  std::vector<std::string> window_state_deny = {"main"};
  // The icon of every window that is given none of its own; none: the desktop's default.
  std::optional<RgbaImage> default_window_icon;
  // Every page is drawn with the graphics card, whatever the web engine's own rules decide (the
  // player forced it in the settings); false leaves the choice to the engine where the machine has
  // a graphics card, and paints without compositing where OpenGL is only a software rasteriser
  // (page_drawing.hpp).
  bool always_accelerate = false;
  // Audio and video answers of the asset scheme are held until this calls `open` (once, on any
  // thread). A page's first media start makes the web engine start its media framework on the
  // page's own thread, which rebuilds a missing or stale plugin registry there, so the launcher
  // holds the pages' media until it has brought the registry up to date itself. Empty: nothing is
  // held. Main thread.
  std::function<void(std::function<void()> open)> media_gate;
};

struct RunOptions {
  std::vector<std::string> args;       // this launch's argument vector, program path first
  std::vector<WindowConfig> windows;   // created when the loop starts, in order
  // Called once, on the main thread, once this launch is the running instance and before the
  // windows are created: the setup that needs no window, so that what it starts (the local servers)
  // is there as early as the process can have it. An error ends the loop as one of `setup` does,
  // before any window exists.
  std::function<Status()> early_setup;
  // Called once, on the main thread, right after the windows exist and before the loop handles
  // any other event. An error ends the loop: "Failed to setup app: {error}" on standard error
  // and exit code 101.
  std::function<Status()> setup;
  // Called once when the loop has ended, after the window-state file has been written; not in a
  // launch that handed over to a running one.
  std::function<void(int exit_code)> on_exit;
};

constexpr int setup_failed_exit_code = 101;
// A launch that no running launcher took and that could not take the single instance itself either:
// the application could not be built.
constexpr int launch_not_taken_exit_code = 101;

class Shell {
 public:
  virtual ~Shell() = default;

  // Whether a window with this label is open now. Any thread: for callers that cannot wait for the
  // main thread, such as a server worker whose question to it went unanswered.
  bool window_open(std::string_view label) const;

  // Handlers are set before run(), on the main thread.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Replaces the default check (default_command_access in command_access.hpp).
  virtual void set_access_check(AccessCheck check) = 0;
  // Unset: every window's top page holds the channel, and each call is still checked.
  virtual void set_page_check(PageCheck check) = 0;
  virtual void set_asset_handler(AssetHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_second_instance_handler(SecondInstanceHandler handler) = 0;

  // Runs the event loop until quit() or the last window closes; returns the exit code. A later
  // launch with the same app_id hands its arguments to the running one and returns 0 here
  // without creating windows or calling setup; one that neither hands over nor takes the single
  // instance in a few attempts returns launch_not_taken_exit_code. Main thread, once.
  virtual int run(RunOptions options) = 0;
  // Ends the loop with `exit_code`. Any thread.
  virtual void quit(int exit_code) = 0;

  // Single instance for a launcher that starts its own successor and ends: it gives up its claim
  // before the start, so that the successor becomes the running instance rather than hand its
  // launch over to a process that is ending, and takes the claim back when the start failed.
  // Releasing fails with a text when the claim cannot be given up (this launch still holds it);
  // reclaiming, which only follows a release, fails when another launch became the running
  // instance in between. Any thread, while run() runs.
  virtual Status release_single_instance() = 0;
  virtual Status reclaim_single_instance() = 0;
  // Runs `task` on the main thread, in the order posted. Any thread.
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  // Where the web views keep their data and cache; unset: the engine's own choice. Chosen once this
  // launch is the running instance, as what the pages stored may have to be moved there first.
  // Main thread, before the windows exist (from the early setup).
  virtual void set_web_folders(WebFolders folders) = 0;

  // Windows, by label. Main thread. Each fails with "no window labelled {label}" when absent.
  virtual Status create_window(const WindowConfig& config, WindowHooks hooks = {}) = 0;
  virtual std::optional<WindowInfo> window(std::string_view label) const = 0;
  bool has_window(std::string_view label) const { return window(label).has_value(); }
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status minimize(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_decorations(std::string_view label, bool decorations) = 0;
  virtual Result<bool> has_decorations(std::string_view label) const = 0;
  // Asks the window to close, as its close button would.
  virtual Status close(std::string_view label) = 0;
  virtual Status set_title(std::string_view label, std::string_view title) = 0;
  virtual Status set_fullscreen(std::string_view label, bool fullscreen) = 0;
  // Maximizes a window that is not maximized and restores one that is; a window that is not
  // maximizable stays as it is.
  virtual Status toggle_maximize(std::string_view label) = 0;
  // Moves the window with the pointer while the left button that was pressed on its page stays
  // down, as dragging a title bar would. Fails when no such press is under way.
  virtual Status start_dragging(std::string_view label) = 0;

  // Sends an event to every page whose bridge is ready, and to the native listeners (listen());
  // pages receive events in the order sent. Fails for an event name that check_event_name
  // refuses, a payload that is not JSON, or a shell that is not running; callers may ignore the
  // failure. Any thread.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;

  // A native listener of an application event: each emit() of `event` that the name and payload
  // checks pass calls it with the payload, on the emitting thread, once the event is on its way to
  // the pages (and also when it cannot reach them). Listeners stay for the life of the shell. Any
  // thread.
  using EventListener = std::function<void(std::string_view payload_json)>;
  void listen(std::string event, EventListener listener);

  // A system notification. Fails fast when no notification service answers. Any thread; blocks
  // for the exchange with the notification service.
  virtual Status notify(std::string_view title, std::string_view body) = 0;
  // The same, shown without a sound. Backends that cannot choose show it as notify() does.
  virtual Status notify_silently(std::string_view title, std::string_view body) { return notify(title, body); }

  // Asks for the user's attention on a window, informational kind (its taskbar entry flashes).
  // Main thread. Backends that cannot do it succeed without effect.
  virtual Status request_attention(std::string_view label) {
    (void)label;
    return {};
  }

  // Writes what the window's web view shows as a PNG file, then calls `done`. Main thread; `done`
  // runs on the main thread.
  virtual void snapshot(std::string_view label, std::filesystem::path png,
                        std::function<void(Status)> done) = 0;
 protected:
  // Backends report each window as it is made and as it goes, on the main thread.
  void note_window_open(std::string_view label, bool open);
  // Backends call it from emit() once the event's name and payload have passed their checks.
  void call_listeners(std::string_view event, std::string_view payload_json);

 private:
  mutable std::mutex open_windows_mutex_;
  std::set<std::string, std::less<>> open_windows_;  // guarded by open_windows_mutex_
  std::mutex listeners_mutex_;
  std::vector<std::pair<std::string, EventListener>> listeners_;  // guarded by listeners_mutex_
};

// "no window labelled {label}". Any thread.
std::string no_window_text(std::string_view label);

// A notification's title and body as the desktop's notification server is given them. The server
// shows the title (its summary) as plain text, so it goes as it is; the body it reads as markup,
// so there "&", "<", ">", quotes and apostrophes are escaped (a page cannot add links or pictures).
// In both, NUL, which would end the text early, becomes U+FFFD. Any thread.
struct NotificationTexts {
  std::string summary;
  std::string body;
  bool operator==(const NotificationTexts&) const = default;
};
NotificationTexts notification_texts(std::string_view title, std::string_view body);

}  // namespace vessmark
