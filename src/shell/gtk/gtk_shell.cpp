#include "shell/gtk/gtk_shell.hpp"

#include "shell/event_name.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/main_loop.hpp"
#include "platform/linux/process_watch.hpp"

#include <libnotify/notify.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vessmark {

std::unique_ptr<Shell> make_gtk_shell(ShellOptions options) {
  return std::make_unique<gtk::GtkShell>(std::move(options));
}

namespace gtk {

namespace {

// GLib hands a posted task to the main thread under locks of its own (futexes, in a library built
// without the thread sanitizer), which that sanitizer cannot see: told nothing, it would take every
// posted task for a race with the thread that posted it, and could check none of them.
void hand_over(void* task) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(task);
#else
  (void)task;
#endif
}

void take_over(void* task) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(task);
#else
  (void)task;
#endif
}

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  hand_over(posted);
  // One idle source per task at default priority: GLib dispatches sources of one priority in the
  // order they were added, which keeps tasks in posting order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        take_over(data);
        auto& task = *static_cast<std::function<void()>*>(data);
        try {
          task();
        } catch (const std::exception& error) {
          std::cerr << "vessmark shell: a main-thread task failed: " << error.what() << '\n';
        } catch (...) {
          std::cerr << "vessmark shell: a main-thread task failed\n";
        }
        return G_SOURCE_REMOVE;
      },
      posted,
      [](gpointer data) {
        take_over(data);
        delete static_cast<std::function<void()>*>(data);
      });
}

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::cerr << "vessmark shell: no random source\n";
    std::abort();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

namespace {

bool environment_is(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set && value == set;
}

// GApplication needs the session bus for uniqueness, and without one it quietly runs every launch
// as a separate instance.
bool session_bus_reachable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

// The text of a failed bus call without the remote error's name in front.
std::string glib_error_text(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// While a launch hands its command line to the running launcher, GLib prints a failed call on
// standard error by itself; held here, it becomes part of the launch's own line.
class HeldGlibErrors {
 public:
  HeldGlibErrors() : before_(g_set_printerr_handler(&HeldGlibErrors::hold)) { held_ = &text_; }
  ~HeldGlibErrors() {
    g_set_printerr_handler(before_);
    held_ = nullptr;
  }
  HeldGlibErrors(const HeldGlibErrors&) = delete;
  HeldGlibErrors& operator=(const HeldGlibErrors&) = delete;

  std::string text() const {
    std::string text = text_;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

 private:
  static void hold(const gchar* text) {
    if (held_) *held_ += text;
  }
  static inline std::string* held_ = nullptr;
  GPrintFunc before_;
  std::string text_;
};

// A cancellable that cancels itself once `limit` has passed, unless the deadline ends first: for a
// blocking bus call whose own time limit its caller cannot choose.
class AnswerDeadline {
 public:
  explicit AnswerDeadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()),
        timer_([cancellable = G_CANCELLABLE(g_object_ref(cancellable_)), limit](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any stopped;
          std::unique_lock lock(mutex);
          if (!stopped.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
            g_cancellable_cancel(cancellable);
          }
          g_object_unref(cancellable);
        }) {}
  ~AnswerDeadline() {
    timer_.request_stop();
    timer_.join();
    g_object_unref(cancellable_);
  }
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::jthread timer_;
};

}  // namespace

GtkShell::GtkShell(ShellOptions options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      automation_(environment_is("VESSMARK_WEBDRIVER", "1")),
      page_drawing_(choose_page_drawing(read_graphics_facts(options_.always_accelerate, automation_))),
      window_states_(options_.window_state_folder, options_.window_state_deny) {}

GtkShell::~GtkShell() {
  if (app_) g_object_unref(app_);
  if (web_context_) g_object_unref(web_context_);
}

WebKitWebContext* GtkShell::make_web_context() {
  const auto& data = web_folders_.data;
  const auto& cache = web_folders_.cache;
  if (data.empty() && cache.empty()) return WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.empty() ? nullptr : data.c_str(), "base-cache-directory",
      cache.empty() ? nullptr : cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

int GtkShell::run(RunOptions options) {
  if (app_) {
    std::cerr << "vessmark shell: run() called twice\n";
    return setup_failed_exit_code;
  }
  if (!g_application_id_is_valid(options_.app_id.c_str())) {
    std::cerr << "vessmark shell: invalid application id " << options_.app_id << '\n';
    return setup_failed_exit_code;
  }
  run_options_ = std::move(options);
  std::vector<std::string> args = run_options_.args;
  if (args.empty()) args.push_back(options_.app_name);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!session_bus_reachable()) {
    if (handed_over_without_bus(args)) return 0;
    // Uniqueness is the private channel's now; GApplication must not look for the bus again.
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  // A running launcher that ends while this launch hands over to it (the player starts the launcher
  // again as it closes) leaves the launch without an answer: registering fails, or passing the
  // command line on, and the launch would end with no window. The bus lets go of the ended
  // launcher's name as its process ends, so the launch waits a moment and tries again, a few times
  // at most (launch_attempts.hpp), and takes the single instance itself. The launch registers by
  // itself, so that GLib's failure is this loop's to tell, not a last word GLib prints.
  if (!g_get_prgname()) {
    gchar* name = g_path_get_basename(args.front().c_str());
    g_set_prgname(name);
    g_free(name);
  }
  LaunchAttemptSteps steps;
  steps.attempt = [&](int attempt, std::chrono::milliseconds answer_limit) {
    if (attempt > 1) {
      g_object_unref(app_);
      app_ = nullptr;
    }
    app_ = gtk_application_new(options_.app_id.c_str(), flags);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    LaunchAttempt made;
    GError* error = nullptr;
    bool registered = false;
    {
      // Registering asks a running launcher for its actions, which one that is stopped or hung
      // never answers. A bus too slow to answer the name request itself in time may still give this
      // launch the name after the cancel: the next attempt's request then finds the name its own
      // already, and this launch is the running instance.
      AnswerDeadline deadline(answer_limit);
      registered = g_application_register(G_APPLICATION(app_), deadline.cancellable(), &error);
      if (!registered && deadline.passed()) {
        g_clear_error(&error);
        made.failure = launch_no_answer_text(answer_limit);
        return made;
      }
    }
    if (!registered) {
      made.failure = error ? glib_error_text(error) : "no answer";
      g_clear_error(&error);
    } else if (!g_application_get_is_remote(G_APPLICATION(app_))) {
      // This launch holds the single instance: the loop runs until the launcher ends.
      made.taken = true;
      made.status = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
    } else {
      HeldGlibErrors held;
      made.status = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
      if (made.status == 0) {
        // The running launcher took this launch; what GLib said meanwhile was no failure of it.
        if (!held.text().empty()) std::cerr << held.text() << '\n';
        made.taken = true;
      } else {
        made.failure =
            held.text().empty() ? "it answered with exit code " + std::to_string(made.status) : held.text();
      }
    }
    return made;
  };
  steps.holder = [this] { return instance_holder(); };
  const int status = make_launch_attempts(steps, std::cerr);
  {
    std::lock_guard lock(instance_mutex_);
    instance_listener_.reset();
  }
  {
    std::lock_guard lock(events_mutex_);
    accepting_events_ = false;
    events_.clear();
  }
  running_ = false;
  if (!started_) return status;  // handed over to the running launcher

  const int code = exit_code_.value_or(status);
  save_window_states();
  if (run_options_.on_exit) run_options_.on_exit(code);
  return code;
}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& self = *static_cast<GtkShell*>(data);
  if (!self.started_ && !g_application_command_line_get_is_remote(line)) {
    self.started_ = true;
    return self.first_command_line();
  }
  // A later launch: it ends with the value returned here (0) once this handler returns.
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  self.second_instance(std::move(args), cwd ? cwd : "");
  return 0;
}

bool GtkShell::handed_over_without_bus(const std::vector<std::string>& args) {
  std::error_code no_cwd;
  const std::filesystem::path cwd = std::filesystem::current_path(no_cwd);
  const InstanceMessage message{args, no_cwd ? std::string() : cwd.string()};
  auto folder = instance_channel_folder(options_.app_id);
  auto claimed = folder ? claim_instance(*folder, message, later_launch_handler())
                        : Result<std::unique_ptr<InstanceListener>>(std::unexpected(folder.error()));
  if (!claimed) {
    // Better a second launcher than none: the user still gets a working window.
    std::cerr << "vessmark shell: no session bus and no single-instance channel, running alone: "
              << claimed.error() << '\n';
    return false;
  }
  if (!*claimed) return true;
  std::lock_guard lock(instance_mutex_);
  instance_listener_ = std::move(*claimed);
  instance_by_channel_ = true;
  return false;
}

InstanceMessageHandler GtkShell::later_launch_handler() {
  // The later launch has its acknowledgement once the message is read; the handler runs on the
  // main thread, after this launch's own setup.
  return [this](InstanceMessage later) {
    post_to_main_loop([this, later = std::move(later)]() mutable {
      second_instance(std::move(later.args), std::move(later.working_folder));
    });
  };
}

Result<guint32> GtkShell::call_bus_name_method(GDBusConnection* bus, const char* method, GVariant* arguments) {
  constexpr int bus_call_limit_ms = 5000;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, arguments, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, bus_call_limit_ms, nullptr, &error);
  if (!reply) {
    std::string text = error ? error->message : "no answer";
    g_clear_error(&error);
    return fail(std::move(text));
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

std::optional<InstanceHolder> GtkShell::instance_holder() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  auto pid = call_bus_name_method(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", options_.app_id.c_str()));
  g_object_unref(bus);
  if (!pid || *pid == 0) return std::nullopt;
  InstanceHolder holder{static_cast<pid_t>(*pid), {}};
  if (auto program = process_program(holder.pid)) holder.program = program->filename().string();
  return holder;
}

Status GtkShell::release_single_instance() {
  std::lock_guard lock(instance_mutex_);
  if (instance_released_) return {};
  if (instance_by_channel_) {
    // Closes the socket and removes it, so the next launch finds nobody listening.
    instance_listener_.reset();
    instance_released_ = true;
    return {};
  }
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr;
  if (!bus) return {};  // running alone: there is no claim to give up
  auto released = call_bus_name_method(bus, "ReleaseName", g_variant_new("(s)", options_.app_id.c_str()));
  if (!released) return fail("the launcher could not give up its single instance: " + released.error());
  instance_released_ = true;
  return {};
}

Status GtkShell::reclaim_single_instance() {
  std::lock_guard lock(instance_mutex_);
  if (!instance_released_) return {};
  if (instance_by_channel_) {
    auto folder = instance_channel_folder(options_.app_id);
    if (!folder) return fail(folder.error());
    auto listener = reclaim_instance(*folder, later_launch_handler());
    if (!listener) return fail(listener.error());
    instance_listener_ = std::move(*listener);
    instance_released_ = false;
    return {};
  }
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr;
  if (!bus) return fail("the session bus is gone");
  // Never queued: either the name is this launch's again at once, or another launch holds it.
  constexpr guint32 do_not_queue = 4;
  constexpr guint32 primary_owner = 1;
  constexpr guint32 already_owner = 4;
  auto requested = call_bus_name_method(bus, "RequestName", g_variant_new("(su)", options_.app_id.c_str(), do_not_queue));
  if (!requested) return fail(requested.error());
  if (*requested != primary_owner && *requested != already_owner) return fail("another launch of the launcher runs now");
  instance_released_ = false;
  return {};
}

void GtkShell::second_instance(std::vector<std::string> args, std::string working_folder) {
  if (!second_instance_handler_) return;
  try {
    second_instance_handler_(std::move(args), std::move(working_folder));
  } catch (const std::exception& error) {
    std::cerr << "vessmark shell: second-instance handler failed: " << error.what() << '\n';
  }
}

void GtkShell::set_default_window_icon() {
  const auto& icon = options_.default_window_icon;
  if (!icon || icon->width <= 0 || icon->height <= 0 ||
      icon->pixels.size() != static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4) {
    return;
  }
  // The pixbuf copies the pixels, so the options may go.
  GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height,
                                                icon->width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

int GtkShell::first_command_line() {
  running_ = true;
  {
    std::lock_guard lock(events_mutex_);
    accepting_events_ = true;
  }
  auto stop = [&](const std::string& text) {
    std::cerr << text << '\n';
    exit_code_ = setup_failed_exit_code;
    g_application_quit(G_APPLICATION(app_));
    return setup_failed_exit_code;
  };
  auto set_up = [](const std::function<Status()>& setup) -> Status {
    if (!setup) return {};
    try {
      return setup();
    } catch (const std::exception& error) {
      return fail(error.what());
    }
  };
  // A bad file is replaced at exit; the windows simply open with their configured geometry. Read
  // first, so that whatever ends the run writes back what was there.
  (void)window_states_.load();
  // Before the web engine and the windows, which take a good part of a second: what needs no window
  // is ready that much earlier.
  if (auto status = set_up(run_options_.early_setup); !status) return stop("Failed to setup app: " + status.error());
  web_context_ = make_web_context();
  // The launcher's windows each hold one page that lives as long as the window: no history to go
  // back to and no set of pages to keep decoded in a memory cache, as a browser's would.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web_context_);
  if (automation_) enable_automation();
  set_default_window_icon();

  for (const auto& config : run_options_.windows) {
    if (auto created = create_window(config); !created) {
      return stop("Failed to create window " + config.label + ": " + created.error());
    }
  }
  if (auto status = set_up(run_options_.setup); !status) return stop("Failed to setup app: " + status.error());
  return 0;
}

void GtkShell::quit(int exit_code) {
  run_on_main_thread([this, exit_code] {
    if (!exit_code_) exit_code_ = exit_code;
    if (app_) g_application_quit(G_APPLICATION(app_));
  });
}

void GtkShell::set_web_folders(WebFolders folders) { web_folders_ = std::move(folders); }

void GtkShell::run_on_main_thread(std::function<void()> task) { post_to_main_loop(std::move(task)); }

Status GtkShell::emit(std::string_view event, std::string_view payload_json) {
  if (auto named = check_event_name(event); !named) return named;
  if (!nlohmann::json::accept(payload_json)) return fail("event payload is not JSON");
  bool accepted = false;
  bool deliver_now = false;
  {
    std::lock_guard lock(events_mutex_);
    if (accepting_events_) {
      accepted = true;
      events_.emplace_back(std::string(event), std::string(payload_json));
      // On the main thread the queue is flushed at once (taking earlier events from other threads
      // with it); elsewhere one flush is posted for however many events pile up.
      if (on_main_thread()) {
        deliver_now = true;
      } else if (!events_flush_posted_) {
        events_flush_posted_ = true;
        post_to_main_loop([this] { deliver_events(); });
      }
    }
  }
  if (deliver_now) deliver_events();
  call_listeners(event, payload_json);
  if (!accepted) return fail("the shell is not running");
  return {};
}

Status GtkShell::notify(std::string_view title, std::string_view body) { return show_notification(title, body, false); }

Status GtkShell::notify_silently(std::string_view title, std::string_view body) {
  return show_notification(title, body, true);
}

Status GtkShell::show_notification(std::string_view title, std::string_view body, bool silent) {
  // libnotify keeps one process-wide connection; serialise its use.
  static std::mutex notify_mutex;
  std::lock_guard lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(options_.app_name.c_str())) {
    return fail("notifications are not available");
  }
  const NotificationTexts texts = notification_texts(title, body);
  NotifyNotification* notification = notify_notification_new(texts.summary.c_str(), texts.body.c_str(), nullptr);
  if (silent) notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return {};
  const std::string text = error ? error->message : "no notification service";
  g_clear_error(&error);
  return fail("notification failed: " + text);
}

Window* GtkShell::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::save_window_states() {
  for (const auto& [label, window] : windows_) remember_state(*window);
  if (auto saved = window_states_.save(); !saved) {
    std::cerr << "vessmark shell: " << saved.error() << '\n';
  }
}

}  // namespace gtk
}  // namespace vessmark
