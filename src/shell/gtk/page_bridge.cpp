// The page side of commands and events. A document-start script gives every top-level page
// `window.__VESSMARK__` with `invoke(name, args) -> Promise`, `listen(event, callback) ->
// unlisten`, `currentWindow` (the page's own window: `label`, `minimize()`, `close()`) and
// `dragRegionAttribute`: a left press directly on an element that carries that attribute moves the
// window, a double press toggles its maximized state. Calls travel through a script message
// handler with reply, so the page's promise is settled by the native answer itself.
#include "shell/app_origin.hpp"
#include "shell/command_access.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/window_commands.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <iostream>

namespace vessmark::gtk {

namespace {

constexpr const char* channel_name = "vessmark";

// The error of a rejected call is handed to the page as the plain text, unchanged.
constexpr std::string_view bridge_source = R"JS((function () {
  "use strict";
  if (window.__VESSMARK__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vessmark;
  if (!channel) return;
  var key = "@KEY@";
  var listeners = Object.create(null);
  function post(message) {
    message.key = key;
    return channel.postMessage(message);
  }
  // This page's token: every call waits for it.
  var token = post({ kind: "ready" });
  function text(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }
  function invoke(name, args) {
    var argsText;
    try {
      argsText = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(text(error));
    }
    return token.then(function (pageToken) {
      return post({ kind: "invoke", token: pageToken, name: String(name), args: argsText });
    }).then(
      function (answer) { return JSON.parse(answer); },
      function (error) { throw text(error); });
  }
  function listen(event, callback) {
    var list = listeners[event] || (listeners[event] = []);
    list.push(callback);
    return function () {
      var at = list.indexOf(callback);
      if (at >= 0) list.splice(at, 1);
    };
  }
  function deliver(event, payloadText) {
    var list = listeners[event];
    if (!list || list.length === 0) return;
    var payload = JSON.parse(payloadText);
    list.slice().forEach(function (callback) {
      try {
        callback({ event: event, payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }
  var label = @LABEL@;
  function windowCommand(command) {
    return function () { return invoke("plugin:window|" + command, { label: label }); };
  }
  var currentWindow = Object.freeze({
    label: label,
    minimize: windowCommand("minimize"),
    close: windowCommand("close")
  });
  // Only the element that carries the marker, not its children: a button inside a title bar
  // stays a button.
  var dragRegionAttribute = "data-drag-region";
  document.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || !target || !target.hasAttribute) return;
    if (!target.hasAttribute(dragRegionAttribute)) return;
    event.preventDefault();
    var command = event.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    invoke("plugin:window|" + command, {}).catch(function () {});
  }, true);
  Object.defineProperty(window, "__VESSMARK__", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      currentWindow: currentWindow,
      dragRegionAttribute: dragRegionAttribute
    })
  });
  Object.defineProperty(window, "__VESSMARK_DELIVER__", { value: deliver });
})();
)JS";

std::string bridge_script(const std::string& key, const std::string& label) {
  std::string source(bridge_source);
  source.replace(source.find("@KEY@"), 5, key);
  // A script string literal: no label can turn into code.
  const auto replace = nlohmann::json::error_handler_t::replace;
  source.replace(source.find("@LABEL@"), 7, nlohmann::json(label).dump(-1, ' ', true, replace));
  return source;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

// Settles the page's promise and lets go of the reply; main thread.
void settle(WebKitScriptMessageReply* reply, JSCContext* context, const Result<std::string>& answer) {
  if (answer) {
    JSCValue* value = jsc_value_new_string(context, answer->c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
  }
}

// The native end of one call, released on the main thread whatever thread answered.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  Window& w = *static_cast<Window*>(data);
  GtkShell& shell = *w.shell;
  const auto key = string_property(message, "key");
  const auto token = string_property(message, "token");
  const auto kind = string_property(message, "kind");
  const auto name = string_property(message, "name");
  const auto args = string_property(message, "args");
  JSCContext* context = jsc_value_get_context(message);

  if (!key || *key != shell.bridge_key()) {
    // Not our bridge: a frame or script that never saw the key.
    settle(reply, context, fail(command_refused_text(name.value_or(""))));
    return TRUE;
  }
  if (kind == "ready") {
    w.page_token = random_token();
    w.page_url = w.committed_url;
    // The token goes back as a plain string (settle() hands any answer over as a string).
    settle(reply, context, w.page_token);
    return TRUE;
  }
  if (kind != "invoke" || !name || !args) {
    settle(reply, context, fail("malformed command message"));
    return TRUE;
  }
  if (!w.bridge_ready() || token != w.page_token) {
    // A page that is gone, or one that never asked for a token.
    settle(reply, context, fail(command_refused_text(*name)));
    return TRUE;
  }

  CommandCall call;
  call.window = w.label;
  call.url = w.page_url;
  call.local = is_app_page(call.url);
  call.name = *name;
  call.args = *args;

  bool allowed = false;
  try {
    allowed = shell.access_check() ? shell.access_check()(call) : default_command_access(call);
  } catch (const std::exception& error) {
    std::cerr << "vessmark shell: access check failed: " << error.what() << '\n';
  }
  if (!allowed) {
    settle(reply, context, fail(command_refused_text(call.name)));
    return TRUE;
  }
  if (is_shell_command(call.name)) {
    Result<std::string> answer = fail(reply_dropped_text);
    try {
      answer = run_shell_command(shell, call);
    } catch (const std::exception& error) {
      std::cerr << "vessmark shell: command " << call.name << " failed: " << error.what() << '\n';
    }
    settle(reply, context, checked_answer(std::move(answer)));
    return TRUE;
  }
  if (!shell.command_handler()) {
    settle(reply, context, fail(command_not_found_text(call.name)));
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>(reply, context);
  const auto main_thread = std::this_thread::get_id();
  CommandReply command_reply([pending, main_thread](Result<std::string> answer) {
    auto settle_pending = [pending, answer = checked_answer(std::move(answer))] {
      settle(pending->reply, pending->context, answer);
    };
    if (std::this_thread::get_id() == main_thread) {
      settle_pending();
    } else {
      post_to_main_loop(std::move(settle_pending));
    }
  });
  try {
    shell.command_handler()(std::move(call), std::move(command_reply));
  } catch (const std::exception& error) {
    // The handler's copy of the reply is gone by now, and with it the answer it owed: the page
    // has been told that the command ended without an answer.
    std::cerr << "vessmark shell: command " << *name << " failed: " << error.what() << '\n';
  }
  return TRUE;
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  g_clear_error(&error);  // a page that went away meanwhile simply misses the event
}

}  // namespace

void GtkShell::attach_bridge(Window& w) {
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, channel_name, nullptr);
  g_signal_connect(w.content, "script-message-with-reply-received::vessmark", G_CALLBACK(on_message), &w);
  const std::string source = bridge_script(bridge_key_, w.label);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
}

void GtkShell::deliver_events() {
  std::deque<std::pair<std::string, std::string>> events;
  {
    std::lock_guard lock(events_mutex_);
    events.swap(events_);
    events_flush_posted_ = false;
  }
  for (const auto& [event, payload] : events) {
    // Both go in as script string literals; the payload is parsed again in the page, so no JSON
    // text can turn into code.
    const auto replace = nlohmann::json::error_handler_t::replace;
    const std::string script = "window.__VESSMARK_DELIVER__ && window.__VESSMARK_DELIVER__(" +
                               nlohmann::json(event).dump(-1, ' ', false, replace) + ", " +
                               nlohmann::json(payload).dump(-1, ' ', false, replace) + ");";
    for (const auto& [label, window] : windows_) {
      if (!window->bridge_ready()) continue;
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          on_evaluated, nullptr);
    }
  }
}

}  // namespace vessmark::gtk
