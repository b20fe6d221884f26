#pragma once
// Inside the GTK shell: one GtkApplication, one GtkWindow + WebKitWebView per label, all owned and
// touched by the main thread only. Other threads reach it through post(), a FIFO of tasks.
#include "platform/linux/unix_instance_channel.hpp"
#include "shell/launch_attempts.hpp"
#include "shell/page_drawing.hpp"
#include "shell/page_restarts.hpp"
#include "shell/shell.hpp"
#include "shell/window_state.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace vessmark::gtk {

class GtkShell;

// 32 lower-case hexadecimal digits from the system's random source. Any thread.
std::string random_token();

struct Window {
  GtkShell* shell = nullptr;
  std::string label;
  std::uint64_t serial = 0;  // tells this window from a later one of the same label
  WindowConfig config;
  WindowHooks hooks;
  GtkWidget* window = nullptr;
  // The window's content: the web view, or the notice that its page could not be started again.
  GtkWidget* stack = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* stopped_close = nullptr;  // the notice's close button, once the notice exists
  WebKitUserContentManager* content = nullptr;
  // The key of this window's command channel, known only to the script the shell puts into the
  // channel's own script world.
  std::string bridge_key;
  // The page in the window now. Every committed page starts without a token; its bridge asks for
  // one and it is bound to the address committed then. Calls must carry the current token, and
  // are judged by that address, never by the address of a load still in progress, so that a page
  // cannot borrow the rights of the page it is navigating to, nor a page that is gone act on.
  std::string committed_url;
  std::string page_token;
  std::string page_url;
  bool bridge_ready() const { return !page_token.empty(); }
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  // The left-button press on the page that a start_dragging call moves the window with; kept
  // while the button is down, so a call after the release starts no drag.
  struct Press {
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> left_press;
  // While the blocker rules made from the window's navigation rule are compiled, nothing loads:
  // the latest address asked for waits here.
  bool rules_pending = false;
  std::optional<std::string> pending_url;
  // The ends of the page's web process, which decide whether the page is loaded again.
  PageRestarts restarts;
  bool state_taken = false;  // remembered when its close was asked for, while still showing
  WindowState normal;  // last size and position while neither maximized nor minimized
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options);
  ~GtkShell() override;

  void set_command_handler(CommandHandler handler) override { command_handler_ = std::move(handler); }
  void set_access_check(AccessCheck check) override { access_check_ = std::move(check); }
  void set_page_check(PageCheck check) override { page_check_ = std::move(check); }
  void set_asset_handler(AssetHandler handler) override { asset_handler_ = std::move(handler); }
  void set_window_event_handler(WindowEventHandler handler) override {
    window_event_handler_ = std::move(handler);
  }
  void set_second_instance_handler(SecondInstanceHandler handler) override {
    second_instance_handler_ = std::move(handler);
  }
  int run(RunOptions options) override;
  void quit(int exit_code) override;
  Status release_single_instance() override;
  Status reclaim_single_instance() override;
  void run_on_main_thread(std::function<void()> task) override;
  void set_web_folders(WebFolders folders) override;
  Status create_window(const WindowConfig& config, WindowHooks hooks = {}) override;
  std::optional<WindowInfo> window(std::string_view label) const override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_decorations(std::string_view label, bool decorations) override;
  Result<bool> has_decorations(std::string_view label) const override;
  Status close(std::string_view label) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status set_fullscreen(std::string_view label, bool fullscreen) override;
  Status toggle_maximize(std::string_view label) override;
  Status start_dragging(std::string_view label) override;
  Status emit(std::string_view event, std::string_view payload_json) override;
  Status notify(std::string_view title, std::string_view body) override;
  Status notify_silently(std::string_view title, std::string_view body) override;
  Status request_attention(std::string_view label) override;
  void snapshot(std::string_view label, std::filesystem::path png,
                std::function<void(Status)> done) override;

  // --- for the backend's own files ---
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  Window* find(std::string_view label) const;
  Status show_notification(std::string_view title, std::string_view body, bool silent);
  // page_bridge.cpp
  void attach_bridge(Window& window);
  void page_committed(Window& window);
  void deliver_events();
  // asset_scheme.cpp
  void register_asset_scheme(WebKitWebContext* context);
  void answer_asset_request(WebKitURISchemeRequest* request);
  static void finish_asset_request(WebKitURISchemeRequest* request, Asset asset);
  // automation.cpp
  void enable_automation();
  // gtk_window.cpp
  void remember_state(const Window& window);
  // Loads `url` into the window's page, once its navigation rules are in place.
  void load(Window& window, const std::string& url);
  void compile_navigation_rules(Window& window);
  void navigation_rules_ready(Window& window, WebKitUserContentFilter* filter, const std::string& failure);
  void window_destroyed(Window& window);
  // The window's web process has gone, and its page with it: loads the page again, or shows a
  // notice with a close button once the page keeps dying.
  void page_process_ended(Window& window, WebKitWebProcessTerminationReason reason);
  void show_page_stopped(Window& window);
  void window_event(const Window& window, WindowEvent event);

  const AccessCheck& access_check() const { return access_check_; }
  const PageCheck& page_check() const { return page_check_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  bool automation() const { return automation_; }

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);
  int first_command_line();
  // The web views' context: the engine's default one, or one that keeps its data and cache in the
  // folders set_web_folders named. Owned (one reference).
  WebKitWebContext* make_web_context();
  void set_default_window_icon();
  // Without a session bus: true when this launch handed `args` over to the running one through the
  // private channel; otherwise this launch listens there (or runs alone when the channel failed).
  bool handed_over_without_bus(const std::vector<std::string>& args);
  // What the private channel hands a later launch's message to.
  InstanceMessageHandler later_launch_handler();
  // A method of the bus itself about the application id (RequestName, ReleaseName,
  // GetConnectionUnixProcessID): the bus's reply number, or the call's error text.
  Result<guint32> call_bus_name_method(GDBusConnection* bus, const char* method, GVariant* arguments);
  // The process that owns the application id on the session bus, when the bus names one.
  std::optional<InstanceHolder> instance_holder();
  void second_instance(std::vector<std::string> args, std::string working_folder);
  void save_window_states();

  ShellOptions options_;
  std::thread::id main_thread_;
  bool automation_ = false;
  PageDrawing page_drawing_ = PageDrawing::engine_default;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebFolders web_folders_;
  RunOptions run_options_;
  bool started_ = false;
  bool running_ = false;
  std::optional<int> exit_code_;
  WindowStateStore window_states_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::uint64_t window_serial_ = 0;

  CommandHandler command_handler_;
  AccessCheck access_check_;
  PageCheck page_check_;
  AssetHandler asset_handler_;
  WindowEventHandler window_event_handler_;
  SecondInstanceHandler second_instance_handler_;
  // Guards the claim to single instance, which an install gives up and takes back from its task.
  std::mutex instance_mutex_;
  // Listens for later launches while running without a session bus.
  std::unique_ptr<InstanceListener> instance_listener_;
  // The claim was given up: the bus name released, or the private channel's listener closed.
  bool instance_released_ = false;
  bool instance_by_channel_ = false;  // the claim is the private channel's, not the bus name

  // Events wait here so that those sent from any thread reach the pages in the order sent.
  std::mutex events_mutex_;
  std::deque<std::pair<std::string, std::string>> events_;
  bool events_flush_posted_ = false;
  bool accepting_events_ = false;  // guarded by events_mutex_
};

}  // namespace vessmark::gtk
