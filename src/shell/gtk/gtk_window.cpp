// Windows: one GtkApplicationWindow holding one WebKitWebView, by label.
#include "shell/app_origin.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/navigation_moment.hpp"

#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace vessmark::gtk {

namespace {

Window& of(gpointer data) { return *static_cast<Window*>(data); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // By the time "destroy" comes the window is already hidden; take its state while it shows.
  of(data).shell->remember_state(of(data));
  of(data).state_taken = true;
  of(data).shell->window_event(of(data), WindowEvent::close_requested);
  return FALSE;  // the window closes
}

void on_destroy(GtkWidget*, gpointer data) { of(data).shell->window_destroyed(of(data)); }

// The web view asks to close (a driver ending its session, a page allowed to close itself): close
// the window as its user would, so its state is taken and the launcher ends in order.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(GTK_WINDOW(of(data).window)); }

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  Window& w = of(data);
  if (!w.maximized && !w.minimized) {
    gtk_window_get_size(GTK_WINDOW(widget), &w.normal.width, &w.normal.height);
    gtk_window_get_position(GTK_WINDOW(widget), &w.normal.x, &w.normal.y);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  Window& w = of(data);
  w.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // GTK 3 has no "not maximizable"; undo a maximize that the window manager made anyway.
  if (w.maximized && !w.config.maximizable) gtk_window_unmaximize(GTK_WINDOW(widget));
  return FALSE;
}

// The view sees a press before its page does, so a start_dragging call that the press leads to
// finds it here.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    of(data).left_press = Window::Press{event->x_root, event->y_root, event->time};
  }
  return FALSE;  // the page gets the press as well
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == 1) of(data).left_press.reset();
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  // The user came: the attention request is answered. Left set, the hint would stay on and the
  // next request would change nothing, so the taskbar would not flash again.
  gtk_window_set_urgency_hint(GTK_WINDOW(of(data).window), FALSE);
  of(data).shell->window_event(of(data), WindowEvent::focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  of(data).shell->window_event(of(data), WindowEvent::unfocused);
  return FALSE;
}

std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

void ask_for_new_window(Window& w, const std::string& uri) {
  if (!w.hooks.new_window) return;
  try {
    w.hooks.new_window(uri);
  } catch (const std::exception& error) {
    std::cerr << "vessmark shell: new-window handler failed: " << error.what() << '\n';
  }
}

// Tells the window's hook of an address its rule refused; the refusal stands whatever it does.
void refuse(Window& w, const std::string& uri) {
  if (!w.hooks.refused) return;
  try {
    w.hooks.refused(uri);
  } catch (const std::exception& error) {
    std::cerr << "vessmark shell: refused-navigation handler failed: " << error.what() << '\n';
  }
}

bool judged_allowed(Window& w, NavigationMoment moment, const std::string& uri) {
  if (!policy_decides_at(moment, uri) || w.hooks.navigation->allows(uri)) return true;
  refuse(w, uri);
  return false;
}

// The window's rule judges its main frame's navigations (see navigation_moment.hpp for when).
// WebKitGTK does not say here which frame a navigation is for, so a web address is let through:
// the content-blocker rules made from the window's rule stop a main-frame one before its request
// goes out, and an embedded frame loads as the page wants. The main frame's answer is judged
// again, as a second guard. A request for a new window never opens one here: it goes to the
// window's new-window handler.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Window& w = of(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    ask_for_new_window(w, request_uri(action));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!w.hooks.navigation) return FALSE;  // WebKit's default decision
  bool allowed = true;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    allowed = judged_allowed(w, NavigationMoment::requested, request_uri(action));
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(answer)) {
      const char* raw = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
      allowed = judged_allowed(w, NavigationMoment::main_frame_answered, raw ? raw : "");
    }
  }
  if (allowed) return FALSE;  // WebKit's default decision
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A main-frame web address that failed before any answer (the blocker rules stopped it, or the
// network failed) is judged now; when the rule refuses it the page stays as it was instead of
// showing WebKit's error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri, GError* error, gpointer data) {
  Window& w = of(data);
  if (!w.hooks.navigation || failing_uri == nullptr || event == WEBKIT_LOAD_COMMITTED) return FALSE;
  // Stopped by the policy itself, or given up for another navigation: nothing is left to judge.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  return !judged_allowed(w, NavigationMoment::main_frame_failed, failing_uri);
}

// The compile of one window's blocker rules, on its way.
struct RulesCompile {
  GtkShell* shell;
  std::string label;
  std::uint64_t serial;
  std::filesystem::path folder;
  WebKitUserContentFilterStore* store;
};

void on_rules_compiled(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RulesCompile> compile(static_cast<RulesCompile*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(compile->store, result, &error);
  g_object_unref(compile->store);
  // The engine keeps the compiled list it has opened; the file is not needed again.
  std::error_code ignored;
  std::filesystem::remove_all(compile->folder, ignored);
  Window* w = compile->shell->find(compile->label);
  if (w && w->serial == compile->serial) {
    compile->shell->navigation_rules_ready(*w, filter, error ? error->message : "no rules");
  }
  if (filter) webkit_user_content_filter_unref(filter);
  g_clear_error(&error);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  ask_for_new_window(of(data), request_uri(action));
  return nullptr;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  of(data).shell->page_process_ended(of(data), reason);
}

void on_stopped_close(GtkButton*, gpointer data) { gtk_window_close(GTK_WINDOW(of(data).window)); }

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
    default:
      return "crashed";
  }
}

// Gives one widget a look of its own; its children inherit the colours, nothing else changes.
void style_widget(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Written by to_chars, which no locale changes (GTK takes the user's, whose decimal mark may be a comma).
std::string css_colour(const Rgba& c) {
  char alpha[32];
  const auto end = std::to_chars(alpha, alpha + sizeof alpha, c.alpha / 255.0).ptr;
  return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
         std::string(alpha, end) + ")";
}

bool is_dark(const Rgba& c) { return c.red * 299 + c.green * 587 + c.blue * 114 < 128 * 1000; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) of(data).shell->page_committed(of(data));
}

}  // namespace

void GtkShell::compile_navigation_rules(Window& w) {
  w.rules_pending = true;
  GError* error = nullptr;
  gchar* folder = g_dir_make_tmp("vessmark-rules-XXXXXX", &error);
  if (folder == nullptr) {
    navigation_rules_ready(w, nullptr, error->message);
    g_clear_error(&error);
    return;
  }
  const std::string rules = main_frame_block_rules(*w.hooks.navigation);
  GBytes* bytes = g_bytes_new(rules.data(), rules.size());
  auto* compile = new RulesCompile{this, w.label, w.serial, folder, webkit_user_content_filter_store_new(folder)};
  webkit_user_content_filter_store_save(compile->store, "navigation", bytes, nullptr, on_rules_compiled, compile);
  g_bytes_unref(bytes);
  g_free(folder);
}

void GtkShell::navigation_rules_ready(Window& w, WebKitUserContentFilter* filter, const std::string& failure) {
  if (filter) {
    webkit_user_content_manager_add_filter(w.content, filter);
  } else {
    // The window still works: a refused web address is then stopped on its answer alone.
    std::cerr << "vessmark shell: the navigation rules of window " << w.label << " could not be made: " << failure
              << '\n';
  }
  w.rules_pending = false;
  if (auto url = std::exchange(w.pending_url, std::nullopt)) load(w, *url);
}

void GtkShell::load(Window& w, const std::string& url) {
  // A window that gave up on its page shows it again for a new address (a new launch in a window
  // that is kept); a page that dies again from there counts on.
  if (w.stopped_close) gtk_stack_set_visible_child(GTK_STACK(w.stack), GTK_WIDGET(w.view));
  // Nothing loads before the window's rules are in place.
  if (w.rules_pending) {
    w.pending_url = url;
    return;
  }
  webkit_web_view_load_uri(w.view, url.c_str());
}

void GtkShell::page_committed(Window& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  w.committed_url = uri ? uri : "";
  w.page_token.clear();
  w.page_url.clear();
}

void GtkShell::page_process_ended(Window& w, WebKitWebProcessTerminationReason reason) {
  // The page is gone with its process, and so is its end of the command channel: its token opens
  // nothing any more and no event is sent to it. Answers still owed to it are let go as they come
  // (the engine has no page to hand them to); the page loaded next asks for a token of its own.
  w.page_token.clear();
  w.page_url.clear();
  w.left_press.reset();
  if (!running_) return;
  // The page it showed; none yet when its first page never arrived.
  const std::string url = w.committed_url.empty() ? resolve_window_url(w.config.url) : w.committed_url;
  if (w.restarts.may_restart(PageRestarts::Clock::now())) {
    std::cerr << "vessmark shell: the page of window " << w.label << " " << termination_text(reason)
              << "; loading it again\n";
    load(w, url);
    return;
  }
  std::cerr << "vessmark shell: the page of window " << w.label << " " << termination_text(reason)
            << " again; it is not loaded again\n";
  show_page_stopped(w);
}

void GtkShell::show_page_stopped(Window& w) {
  if (!w.stopped_close) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    GtkWidget* text = gtk_label_new(page_stopped_text);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 48);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    // The window may have no frame of its own (the launcher's main window draws its own in the
    // page), so the notice brings the one way to close it.
    w.stopped_close = gtk_button_new_with_label("Close");
    gtk_widget_set_halign(w.stopped_close, GTK_ALIGN_CENTER);
    // On a dark window the toolkit's own look (dark text, a light button) would not read: the
    // notice takes the launcher's light text and a blue button there.
    if (w.config.background && is_dark(*w.config.background)) {
      style_widget(text, "label { color: #f1f3f5; }");
      style_widget(w.stopped_close,
                   "button { color: #f1f3f5; background-image: none; background-color: #31438f;"
                   " border: 1px solid #4969af; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;"
                   " padding: 6px 22px; }"
                   " button:hover { background-color: #4969af; }"
                   " button:active { background-color: #2d356d; }");
    }
    g_signal_connect(w.stopped_close, "clicked", G_CALLBACK(on_stopped_close), &w);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), w.stopped_close, FALSE, FALSE, 0);
    gtk_widget_show_all(box);
    gtk_stack_add_named(GTK_STACK(w.stack), box, "stopped");
  }
  gtk_stack_set_visible_child_name(GTK_STACK(w.stack), "stopped");
  gtk_widget_grab_focus(w.stopped_close);
}

Status GtkShell::create_window(const WindowConfig& config, WindowHooks hooks) {
  if (!running_) return fail("the shell is not running");
  if (config.label.empty()) return fail("a window needs a label");
  if (windows_.contains(config.label)) return fail("a window labelled " + config.label + " exists");

  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.shell = this;
  w.label = config.label;
  w.config = config;
  w.hooks = std::move(hooks);
  w.serial = ++window_serial_;

  w.content = webkit_user_content_manager_new();
  attach_bridge(w);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                        "user-content-manager", w.content,
                                        "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                        nullptr));
  g_object_unref(w.content);  // the view holds it from here on
  if (const auto drawing = window_drawing(page_drawing_, is_app_page(resolve_window_url(config.url)));
      drawing != PageDrawing::engine_default) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(w.view),
                                                     drawing == PageDrawing::accelerated
                                                         ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (w.hooks.navigation) {
    // WebKit refuses a page's own move of the whole window to a data: address; where the window
    // has a policy, the policy decides that too.
    webkit_settings_set_allow_top_navigation_to_data_urls(webkit_web_view_get_settings(w.view), TRUE);
  }
  if (config.background) {
    const auto& c = *config.background;
    const GdkRGBA colour{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(w.view, &colour);
  }

  const auto restored = window_states_.restored(config.label);
  const int width = restored ? restored->width : config.width;
  const int height = restored ? restored->height : config.height;
  w.window = gtk_application_window_new(app_);
  GtkWindow* window = GTK_WINDOW(w.window);
  // While a page loads again after its process ended, the web view draws nothing and the window
  // shows through: in the window's own colour, not the toolkit's light grey.
  if (config.background) style_widget(w.window, "window { background-color: " + css_colour(*config.background) + "; }");
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  if (config.resizable) {
    gtk_window_set_default_size(window, width, height);
  } else {
    // A window that cannot be resized takes its content's requested size.
    gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  }
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (restored) {
    gtk_window_move(window, restored->x, restored->y);
  } else if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  w.stack = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(w.stack), GTK_WIDGET(w.view), "page");
  gtk_container_add(GTK_CONTAINER(window), w.stack);
  w.normal = {width, height, restored ? restored->x : 0, restored ? restored->y : 0, false, true};

  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
  g_signal_connect(w.view, "close", G_CALLBACK(on_view_close), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(w.view, "button-release-event", G_CALLBACK(on_button_release), &w);

  windows_.emplace(config.label, std::move(owned));
  note_window_open(config.label, true);
  if (w.hooks.navigation) compile_navigation_rules(w);
  load(w, resolve_window_url(config.url));
  gtk_widget_show(GTK_WIDGET(w.view));
  gtk_widget_show(w.stack);
  if (restored && restored->maximized && config.maximizable) gtk_window_maximize(window);
  if (restored ? restored->visible : config.visible) gtk_window_present(window);
  return {};
}

void GtkShell::remember_state(const Window& w) {
  if (!window_states_.tracks(w.label)) return;
  WindowState state = w.normal;
  if (state.width <= 0 || state.height <= 0) {
    gtk_window_get_size(GTK_WINDOW(w.window), &state.width, &state.height);
  }
  state.maximized = w.maximized;
  state.visible = gtk_widget_get_visible(w.window);
  window_states_.remember(w.label, state);
}

void GtkShell::window_destroyed(Window& w) {
  if (!w.state_taken) remember_state(w);
  // Nothing of this window may call back into the entry that is about to go.
  g_signal_handlers_disconnect_by_data(w.view, &w);
  g_signal_handlers_disconnect_by_data(w.content, &w);
  g_signal_handlers_disconnect_by_data(w.window, &w);
  if (w.stopped_close) g_signal_handlers_disconnect_by_data(w.stopped_close, &w);
  const std::string label = w.label;
  windows_.erase(label);
  note_window_open(label, false);
  if (window_event_handler_) window_event_handler_(label, WindowEvent::destroyed);
}

void GtkShell::window_event(const Window& w, WindowEvent event) {
  if (!window_event_handler_) return;
  try {
    window_event_handler_(w.label, event);
  } catch (const std::exception& error) {
    std::cerr << "vessmark shell: window event handler failed: " << error.what() << '\n';
  }
}

std::optional<WindowInfo> GtkShell::window(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  WindowInfo info;
  info.label = w->label;
  const char* uri = webkit_web_view_get_uri(w->view);
  info.url = uri ? uri : "";
  const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
  info.title = title ? title : "";
  gtk_window_get_size(GTK_WINDOW(w->window), &info.width, &info.height);
  info.visible = gtk_widget_get_visible(w->window);
  info.minimized = w->minimized;
  info.maximized = w->maximized;
  info.fullscreen = w->fullscreen;
  info.decorations = gtk_window_get_decorated(GTK_WINDOW(w->window));
  info.resizable = w->config.resizable;
  info.maximizable = w->config.maximizable;
  info.focused = gtk_window_is_active(GTK_WINDOW(w->window));
  return info;
}

Status GtkShell::request_attention(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  // The informational kind: the window manager marks the window (the taskbar entry flashes)
  // without raising it.
  gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
  return {};
}

Status GtkShell::navigate(std::string_view label, std::string_view url) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  load(*w, resolve_window_url(url));
  return {};
}

Status GtkShell::show(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_widget_show(w->window);
  return {};
}

Status GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_widget_hide(w->window);
  return {};
}

Status GtkShell::focus(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::minimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_window_iconify(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::unminimize(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::set_decorations(std::string_view label, bool decorations) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_window_set_decorated(GTK_WINDOW(w->window), decorations);
  return {};
}

Result<bool> GtkShell::has_decorations(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  return gtk_window_get_decorated(GTK_WINDOW(w->window)) != FALSE;
}

Status GtkShell::close(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_window_close(GTK_WINDOW(w->window));
  return {};
}

Status GtkShell::set_title(std::string_view label, std::string_view title) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
  return {};
}

Status GtkShell::set_fullscreen(std::string_view label, bool fullscreen) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(w->window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(w->window));
  }
  return {};
}

Status GtkShell::toggle_maximize(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  if (w->maximized) {
    gtk_window_unmaximize(GTK_WINDOW(w->window));
  } else if (w->config.maximizable) {
    gtk_window_maximize(GTK_WINDOW(w->window));
  }
  return {};
}

Status GtkShell::start_dragging(std::string_view label) {
  Window* w = find(label);
  if (!w) return fail(no_window_text(label));
  if (!w->left_press) return fail("no mouse button is held on the window to drag it with");
  const Window::Press press = *w->left_press;
  // The window manager takes the pointer from here; the release may never reach the view.
  w->left_press.reset();
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return {};
}

}  // namespace vessmark::gtk
