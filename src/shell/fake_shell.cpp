/*
 * An in-process shell for tests. Windows live in a map keyed by label and touched only by the
 * test's thread. Anything a reply or another thread can reach (posted tasks, recorded events and
 * notifications, the quit code, single-instance state and the configured results) sits in one
 * shared block behind a single mutex and condition variable. run() and invoke() both drain the
 * task queue under that lock and release it while each task runs. invoke() checks the call's size,
 * page and access before handing it to the handler, then waits for the reply or a deadline.
 */
#include "shell/fake_shell.hpp"

#include "shell/app_origin.hpp"
#include "shell/command_access.hpp"
#include "shell/event_name.hpp"
#include "shell/window_commands.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

namespace vessmark {

FakeShell::FakeShell(ShellOptions options) : options_(std::move(options)) {}

void FakeShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
void FakeShell::set_access_check(AccessCheck check) { access_check_ = std::move(check); }
void FakeShell::set_page_check(PageCheck check) { page_check_ = std::move(check); }
void FakeShell::set_asset_handler(AssetHandler handler) { asset_handler_ = std::move(handler); }
void FakeShell::set_window_event_handler(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
}
void FakeShell::set_second_instance_handler(SecondInstanceHandler handler) {
  second_instance_handler_ = std::move(handler);
}

int FakeShell::start(RunOptions options) {
  // A missing setup step counts as success; a failing one keeps its text in setup_error_ and
  // prints it.
  auto set_up = [this](const std::function<Status()>& setup) {
    if (!setup) return true;
    auto status = setup();
    if (status) return true;
    setup_error_ = status.error();
    std::cerr << "Failed to setup app: " << status.error() << '\n';
    return false;
  };
  // Early setup, then each configured window, then setup; a failure at any stage skips the rest. A
  // failed window creation keeps its error but prints nothing.
  if (!set_up(options.early_setup)) return setup_failed_exit_code;
  for (const auto& config : options.windows) {
    if (auto created = create_window(config); !created) {
      setup_error_ = created.error();
      return setup_failed_exit_code;
    }
  }
  if (!set_up(options.setup)) return setup_failed_exit_code;
  return 0;
}

int FakeShell::run(RunOptions options) {
  // on_exit is taken out before options is moved into start, so it still runs afterwards, with the
  // exit code even when setup failed.
  auto on_exit = std::move(options.on_exit);
  int code = start(std::move(options));
  if (code == 0) {
    for (;;) {
      std::unique_lock lock(shared_->mutex);
      // The loop ends only once the queue is empty and a quit code is set, so tasks posted before
      // quit still run.
      shared_->wake.wait(lock, [&] { return !shared_->tasks.empty() || shared_->quit_code; });
      if (shared_->tasks.empty()) {
        code = *shared_->quit_code;
        break;
      }
      auto task = std::move(shared_->tasks.front());
      shared_->tasks.pop_front();
      // Unlocked while the task runs, so the task can post further tasks or call quit without
      // deadlocking.
      lock.unlock();
      task();
    }
  }
  if (on_exit) on_exit(code);
  return code;
}

void FakeShell::set_web_folders(WebFolders folders) { web_folders_ = std::move(folders); }

void FakeShell::quit(int exit_code) {
  std::lock_guard lock(shared_->mutex);
  // Only the first quit code counts; later calls just wake the loop again.
  if (!shared_->quit_code) shared_->quit_code = exit_code;
  shared_->wake.notify_all();
}

Status FakeShell::release_single_instance() {
  std::lock_guard lock(shared_->mutex);
  // A failed result leaves holds_single_instance as it was; the same holds for reclaim.
  if (shared_->release_result) shared_->holds_single_instance = false;
  return shared_->release_result;
}

Status FakeShell::reclaim_single_instance() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->reclaim_result) shared_->holds_single_instance = true;
  return shared_->reclaim_result;
}

bool FakeShell::holds_single_instance() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->holds_single_instance;
}

void FakeShell::set_single_instance_results(Status release, Status reclaim) {
  std::lock_guard lock(shared_->mutex);
  shared_->release_result = std::move(release);
  shared_->reclaim_result = std::move(reclaim);
}

void FakeShell::run_on_main_thread(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  shared_->tasks.push_back(std::move(task));
  shared_->wake.notify_all();
}

std::size_t FakeShell::run_pending() {
  // Swapped out under the lock and run without it, so tasks these tasks post wait for the next
  // call; the count covers only this batch.
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(shared_->mutex);
    tasks.swap(shared_->tasks);
  }
  for (auto& task : tasks) task();
  return tasks.size();
}

Status FakeShell::create_window(const WindowConfig& config, WindowHooks hooks) {
  if (config.label.empty()) return fail("a window needs a label");
  if (windows_.contains(config.label)) return fail("a window labelled " + config.label + " exists");
  Window window;
  window.config = config;
  window.hooks = std::move(hooks);
  window.url = resolve_window_url(config.url);
  window.visible = config.visible;
  window.focused = config.visible;
  window.decorations = config.decorations;
  windows_.emplace(config.label, std::move(window));
  note_window_open(config.label, true);
  return {};
}

FakeShell::Window* FakeShell::find_mutable(std::string_view label) {
  // The map's transparent comparator allows lookup by string_view without building a string.
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const FakeShell::Window* FakeShell::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<std::string> FakeShell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

std::optional<WindowInfo> FakeShell::window(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  WindowInfo info;
  info.label = w->config.label;
  info.url = w->url;
  info.title = w->config.title;
  info.width = w->config.width;
  info.height = w->config.height;
  info.visible = w->visible;
  info.minimized = w->minimized;
  info.maximized = w->maximized;
  info.fullscreen = w->fullscreen;
  info.decorations = w->decorations;
  info.focused = w->focused;
  info.resizable = w->config.resizable;
  info.maximizable = w->config.maximizable;
  return info;
}

Status FakeShell::navigate(std::string_view label, std::string_view url) {
  // Resolved as at creation. A navigation the hook refuses still returns success here; only a
  // missing window is an error.
  auto allowed = page_navigation(label, resolve_window_url(url));
  if (!allowed) return std::unexpected(allowed.error());
  return {};
}

Result<bool> FakeShell::page_navigation(std::string_view label, std::string_view url) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  const std::string target(url);
  // A refusal leaves the address and the navigation list unchanged and is passed to the refused
  // hook when one is set.
  if (w->hooks.navigation && !w->hooks.navigation->allows(target)) {
    if (w->hooks.refused) w->hooks.refused(target);
    return false;
  }
  w->url = target;
  w->navigations.push_back(target);
  return true;
}

Status FakeShell::page_new_window(std::string_view label, std::string_view url) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  // Nothing is opened; only the hook learns the address, unresolved.
  if (w->hooks.new_window) w->hooks.new_window(std::string(url));
  return {};
}

Status FakeShell::show(std::string_view label) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  w->visible = true;
  return {};
}

Status FakeShell::hide(std::string_view label) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  w->visible = false;
  // Counted even when the window is already hidden.
  ++w->hides;
  return {};
}

Status FakeShell::focus(std::string_view label) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  // Focus is exclusive: every window is cleared before this one is set.
  for (auto& [other, window] : windows_) window.focused = false;
  w->focused = true;
  return {};
}

Status FakeShell::minimize(std::string_view label) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  w->minimized = true;
  return {};
}

Status FakeShell::unminimize(std::string_view label) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  w->minimized = false;
  return {};
}

Status FakeShell::set_decorations(std::string_view label, bool decorations) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  w->decorations = decorations;
  return {};
}

Result<bool> FakeShell::has_decorations(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  return w->decorations;
}

Status FakeShell::close(std::string_view label) {
  if (!find(label)) return fail(no_window_text(label));
  const std::string name(label);
  // The label is copied first because the view may refer to storage the erase frees. The handler
  // sees close_requested while the window still exists, then destroyed after it is gone; the close
  // cannot be stopped.
  window_event(name, WindowEvent::close_requested);
  windows_.erase(name);
  note_window_open(name, false);
  if (window_event_handler_) window_event_handler_(name, WindowEvent::destroyed);
  return {};
}

Status FakeShell::set_title(std::string_view label, std::string_view title) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  w->config.title = std::string(title);
  return {};
}

Status FakeShell::set_fullscreen(std::string_view label, bool fullscreen) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  w->fullscreen = fullscreen;
  return {};
}

Status FakeShell::toggle_maximize(std::string_view label) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  // A window that is not maximizable can never become maximized, but one already maximized can
  // still be restored.
  if (w->config.maximizable || w->maximized) w->maximized = !w->maximized;
  return {};
}

Status FakeShell::start_dragging(std::string_view label) {
  Window* w = find_mutable(label);
  if (!w) return fail(no_window_text(label));
  ++w->drags;
  return {};
}

void FakeShell::window_event(std::string_view label, WindowEvent event) {
  if (window_event_handler_) window_event_handler_(std::string(label), event);
}

Status FakeShell::emit(std::string_view event, std::string_view payload_json) {
  // A bad name or non-JSON payload is neither recorded nor passed to listeners.
  if (auto named = check_event_name(event); !named) return named;
  if (!nlohmann::json::accept(payload_json)) return fail("event payload is not JSON");
  {
    std::lock_guard lock(shared_->mutex);
    shared_->events.push_back({std::string(event), std::string(payload_json)});
  }
  // The lock is not held while listeners run; the event is already recorded by then.
  call_listeners(event, payload_json);
  std::lock_guard lock(shared_->mutex);
  return shared_->emit_result;
}

Status FakeShell::notify(std::string_view title, std::string_view body) {
  std::lock_guard lock(shared_->mutex);
  shared_->notifications.push_back({std::string(title), std::string(body)});
  return shared_->notify_result;
}

Status FakeShell::notify_silently(std::string_view title, std::string_view body) {
  std::lock_guard lock(shared_->mutex);
  shared_->notifications.push_back({std::string(title), std::string(body), true});
  return shared_->notify_result;
}

Status FakeShell::request_attention(std::string_view label) {
  // An unknown label is refused before anything is recorded.
  if (!find(label)) return fail(no_window_text(label));
  std::lock_guard lock(shared_->mutex);
  shared_->attention_requests.push_back(std::string(label));
  return {};
}

std::vector<std::string> FakeShell::attention_requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->attention_requests;
}

void FakeShell::snapshot(std::string_view, std::filesystem::path, std::function<void(Status)> done) {
  // A null done means nothing happens at all.
  if (done) done(fail("the fake shell draws no pages"));
}

Result<std::string> FakeShell::invoke(std::string_view window, std::string_view name,
                                      std::string_view args, std::optional<std::string> url,
                                      std::chrono::milliseconds limit) {
  // Both limits are checked before anything copies the name or arguments.
  if (command_name_too_long(name)) return fail(command_name_too_long_text(name));
  if (command_message_too_large(command_message_units(name, args))) return fail(command_message_too_large_text);
  const Window* w = find(window);
  CommandCall call;
  call.window = std::string(window);
  // An unknown window with no given address gets an empty one, which is not on the application
  // origin, so the call is not local.
  call.url = url ? *url : (w ? w->url : std::string());
  call.local = is_app_page(call.url);
  call.name = std::string(name);

  // A page the page check refuses gets the same refusal text as a refused call.
  if (page_check_ && !page_check_(CallingPage{call.window, call.url, call.local})) {
    return fail(command_refused_text(name));
  }
  const bool allowed = access_check_ ? access_check_(call) : default_command_access(call);
  if (!allowed) return fail(command_refused_text(name));
  // Arguments are copied only once the call is allowed.
  call.args = std::string(args);
  // The shell's own commands bypass the handler, but their answer is checked like any other.
  if (is_shell_command(call.name)) return checked_answer(run_shell_command(*this, call));
  if (!command_handler_) return fail(command_not_found_text(name));

  struct Slot {
    std::optional<Result<std::string>> answer;
  };
  // The sink shares ownership of the slot and the shared block, so a reply answered after invoke
  // has returned on timeout still writes into live memory.
  auto slot = std::make_shared<Slot>();
  auto shared = shared_;
  command_handler_(std::move(call), CommandReply([slot, shared](Result<std::string> answer) {
                     std::lock_guard lock(shared->mutex);
                     // Stored and signalled under the same mutex invoke waits on, so no wake-up is
                     // missed.
                     slot->answer = checked_answer(std::move(answer));
                     shared->wake.notify_all();
                   }));

  // Fixed once, so time spent running tasks counts against the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(shared_->mutex);
  for (;;) {
    // An answer is looked for before tasks run: a handler that answered synchronously returns here
    // at once.
    if (slot->answer) return *slot->answer;
    if (!shared_->tasks.empty()) {
      auto task = std::move(shared_->tasks.front());
      shared_->tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    // With a limit of 0 and a handler that answers from a posted task, the task still runs on the
    // branch above and its answer is found before any wait.
    if (!shared_->wake.wait_until(lock, deadline,
                                  [&] { return slot->answer || !shared_->tasks.empty(); })) {
      return fail("no answer to " + std::string(name) + " in time");
    }
  }
}

void FakeShell::second_launch(std::vector<std::string> args, std::string working_folder) {
  if (second_instance_handler_) second_instance_handler_(std::move(args), std::move(working_folder));
}

Result<Asset> FakeShell::request_asset(std::string_view url) {
  if (!asset_handler_) return fail("no asset handler");
  // An address off the origin reaches the handler as the empty path.
  return asset_handler_(asset_request_path(url));
}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->events;
}

std::vector<FakeShell::Notification> FakeShell::notifications() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->notifications;
}

void FakeShell::clear_events() {
  std::lock_guard lock(shared_->mutex);
  shared_->events.clear();
}

void FakeShell::set_notify_result(Status result) {
  std::lock_guard lock(shared_->mutex);
  shared_->notify_result = std::move(result);
}

void FakeShell::set_emit_result(Status result) {
  std::lock_guard lock(shared_->mutex);
  shared_->emit_result = std::move(result);
}

std::optional<int> FakeShell::quit_code() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->quit_code;
}

}  // namespace vessmark
