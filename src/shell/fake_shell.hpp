#pragma once
// A shell without windows for behaviour tests: it records windows, navigations, events (in the
// order sent) and notifications, and lets a test call commands as a page would, through the
// same access check. Posted main-thread tasks run inside run(), invoke() and run_pending().
// Unlike the real shell it records events also before run(), and its pages have no bridge to
// wait for: every recorded event counts as delivered.
#include "shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace vessmark {

class FakeShell final : public Shell {
 public:
  struct Window {
    WindowConfig config;
    WindowHooks hooks;
    std::string url;                       // current address (resolved)
    std::vector<std::string> navigations;  // allowed navigations after creation, in order
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool decorations = true;
    int drags = 0;  // start_dragging calls
    int hides = 0;  // hide calls
  };
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  struct Notification {
    std::string title;
    std::string body;
    bool silent = false;
    bool operator==(const Notification&) const = default;
  };

  explicit FakeShell(ShellOptions options = {});

  void set_command_handler(CommandHandler handler) override;
  void set_access_check(AccessCheck check) override;
  void set_page_check(PageCheck check) override;
  void set_asset_handler(AssetHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_second_instance_handler(SecondInstanceHandler handler) override;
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

  // --- the test's side (the test's thread acts as the main thread) ---

  // What run() does before its loop: the early setup, the configured windows, then setup. Returns
  // 0, or 101 after a failed setup (the text is kept in setup_error()).
  int start(RunOptions options);
  const std::optional<std::string>& setup_error() const { return setup_error_; }

  // The top page of `window` calls `name`: the name's length, the size of the whole call, the page
  // check (a page it refuses holds no channel), the access check, then the shell's own command for
  // a name beginning "plugin:" or else the handler; waits for the reply while running posted tasks, up to `limit`.
  // The page address defaults to the window's.
  Result<std::string> invoke(std::string_view window, std::string_view name,
                             std::string_view args = "{}", std::optional<std::string> url = {},
                             std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs the tasks posted so far; returns how many ran.
  std::size_t run_pending();

  // A later launch handing over its arguments.
  void second_launch(std::vector<std::string> args, std::string working_folder = "/");
  // A page of `label` moving its window (its main frame) or asking for a new window, as the web
  // view would report it. A navigation the window's rule refuses is told to its `refused` hook
  // and answers false.
  Result<bool> page_navigation(std::string_view label, std::string_view url);
  Status page_new_window(std::string_view label, std::string_view url);
  // A window event, as the window system would report it.
  void window_event(std::string_view label, WindowEvent event);
  // The asset handler, as the asset scheme would call it.
  Result<Asset> request_asset(std::string_view url);

  const Window* find(std::string_view label) const;
  std::vector<std::string> labels() const;
  std::vector<Event> events() const;
  std::vector<Notification> notifications() const;
  // Labels of the windows whose attention was requested, in order.
  std::vector<std::string> attention_requests() const;
  void clear_events();
  // What notify() answers (after recording); success by default.
  void set_notify_result(Status result);
  // What emit() answers for a well-formed event (after recording); success by default.
  void set_emit_result(Status result);
  std::optional<int> quit_code() const;
  // Whether this launch holds single instance now: from the start, and again after a reclaim.
  bool holds_single_instance() const;
  // What release_single_instance and reclaim_single_instance answer; success by default. A failed
  // call changes nothing.
  void set_single_instance_results(Status release, Status reclaim);
  const ShellOptions& options() const { return options_; }
  // The web views' folders, as the last set_web_folders named them.
  const std::optional<WebFolders>& web_folders() const { return web_folders_; }

 private:
  Window* find_mutable(std::string_view label);

  ShellOptions options_;
  CommandHandler command_handler_;
  AccessCheck access_check_;
  PageCheck page_check_;
  AssetHandler asset_handler_;
  WindowEventHandler window_event_handler_;
  SecondInstanceHandler second_instance_handler_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<std::string> setup_error_;
  std::optional<WebFolders> web_folders_;

  // What any thread may touch; shared with replies, which can outlive a test's fake.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<Event> events;
    std::vector<Notification> notifications;
    std::vector<std::string> attention_requests;
    Status notify_result;
    Status emit_result;
    std::optional<int> quit_code;
    bool holds_single_instance = true;
    Status release_result;
    Status reclaim_result;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vessmark
