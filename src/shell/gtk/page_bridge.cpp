// The page side of commands and events. Every window's top page gets `window.__VESSMARK__` with
// `invoke(name, args) -> Promise`, `listen(event, callback) -> unlisten`, `currentWindow` (the
// page's own window: `label`, `minimize()`, `close()`) and `dragRegionAttribute`: a left press
// directly on an element that carries that attribute moves the window, a double press toggles its
// maximized state.
//
// The command channel itself (a script message handler with reply, so the page's promise is settled
// by the native answer) lives in a script world of its own, injected into the top frame only. No
// page script runs in that world, so neither a frame of any origin nor a script that learnt
// something of the page can post to the channel: frames never reach it and never replace the
// page's token. The page's world talks to it through two document events carrying JSON texts. The
// channel's key is one per window, and the token that every call carries is one per page load,
// given only to a page that some grant admits.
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
constexpr const char* channel_world = "vessmark-channel";

// In the channel's world: asks for the page's token once, then relays each call of the page's
// world to the native side and its answer back. Every answer of the channel is a JSON text,
// {"ok": answer} or {"error": text}, so that no text is cut at a NUL on its way.
constexpr std::string_view relay_source = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vessmark;
  if (!channel || window.top !== window) return;
  var key = "@KEY@";
  var wellFormed = function (text) {
    return typeof text.toWellFormed === "function" ? text.toWellFormed() : text;
  };
  function post(message) {
    message.key = key;
    return channel.postMessage(message).then(String, function (error) {
      return JSON.stringify({ error: String(error && error.message || error) });
    });
  }
  // This page's token, or "" when the page holds no grant: its calls are then refused natively.
  var token = post({ kind: "ready" }).then(function (reply) {
    var answer = JSON.parse(reply);
    return typeof answer.ok === "string" ? answer.ok : "";
  });
  function answer(id, reply) {
    document.dispatchEvent(new CustomEvent("vessmark-answer", {
      detail: JSON.stringify({ id: id, reply: reply })
    }));
  }
  document.addEventListener("vessmark-call", function (event) {
    var call;
    try {
      call = JSON.parse(String(event.detail));
    } catch (error) {
      return;
    }
    if (!call || typeof call.id !== "number") return;
    // A name longer than the native limit is refused whatever follows: only its start crosses
    // over, so a page cannot make the native side take in a name of any size.
    var name = wellFormed(String(call.name).slice(0, @NAME_UNITS@));
    var args = String(call.args);
    // A call over the size limit is refused here, before it crosses over: the native side, whose
    // one thread runs every window, would otherwise take it in whole before it could refuse it.
    if (name.length + args.length > @MESSAGE_UNITS@) {
      answer(call.id, JSON.stringify({ error: @TOO_LARGE@ }));
      return;
    }
    args = wellFormed(args);
    token.then(function (pageToken) {
      return post({ kind: "invoke", token: pageToken, name: name, args: args });
    }).then(function (reply) { answer(call.id, reply); });
  });
})();
)JS";

// In the page's world: the API over the two events. The error of a rejected call is handed to the
// page as the plain text, unchanged.
constexpr std::string_view bridge_source = R"JS((function () {
  "use strict";
  if (window.__VESSMARK__) return;
  var listeners = Object.create(null);
  var pending = new Map();
  var nextId = 1;
  function text(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }
  document.addEventListener("vessmark-answer", function (event) {
    var message;
    try {
      message = JSON.parse(String(event.detail));
    } catch (error) {
      return;
    }
    var settle = pending.get(message.id);
    if (!settle) return;
    pending.delete(message.id);
    try {
      var reply = JSON.parse(message.reply);
      if (typeof reply.error === "string") settle.reject(reply.error);
      else settle.resolve(JSON.parse(reply.ok));
    } catch (error) {
      settle.reject(text(error));
    }
  });
  function invoke(name, args) {
    var argsText;
    // Only the start of a name over the limit goes on (the channel refuses it for its length).
    var nameText = String(name).slice(0, @NAME_UNITS@);
    try {
      argsText = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(text(error));
    }
    // Refused at once, without copying it across to the channel (which refuses it too).
    if (typeof argsText === "string" && nameText.length + argsText.length > @MESSAGE_UNITS@) {
      return Promise.reject(@TOO_LARGE@);
    }
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent("vessmark-call", {
        detail: JSON.stringify({ id: id, name: nameText, args: argsText })
      }));
    });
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

void replace_all(std::string& source, std::string_view marker, const std::string& value) {
  for (auto at = source.find(marker); at != std::string::npos; at = source.find(marker, at + value.size())) {
    source.replace(at, marker.size(), value);
  }
}

// The limits the page side applies before anything crosses over.
void put_limits(std::string& source) {
  // One UTF-16 unit past the limit: a name cut there is still over it (a unit is a byte at least).
  replace_all(source, "@NAME_UNITS@", std::to_string(command_name_limit + 1));
  replace_all(source, "@MESSAGE_UNITS@", std::to_string(command_message_limit));
  replace_all(source, "@TOO_LARGE@", nlohmann::json(command_message_too_large_text).dump());
}

std::string relay_script(const std::string& key) {
  std::string source(relay_source);
  replace_all(source, "@KEY@", key);  // hexadecimal digits only
  put_limits(source);
  return source;
}

std::string bridge_script(const std::string& label) {
  std::string source(bridge_source);
  // A script string literal: no label can turn into code.
  const auto replace = nlohmann::json::error_handler_t::replace;
  replace_all(source, "@LABEL@", nlohmann::json(label).dump(-1, ' ', true, replace));
  put_limits(source);
  return source;
}

// The text of a string property, whole: a NUL inside stays (a C string would end there).
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  if (!jsc_value_is_object(object)) return std::nullopt;
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out = size == 0 ? std::string() : std::string(data, size);
      g_bytes_unref(bytes);
    }
  }
  if (value) g_object_unref(value);
  return out;
}

// Looks at a message's texts without reading them: the UTF-16 length of its name and arguments
// together, the longest of its other fields, and the start of a name over the limit. Its cost does
// not grow with the message. (The engine has already taken the message in by now; the relay in
// the page refuses an oversized call before it crosses over, so only a web process gone rogue gets
// this far with one.)
constexpr const char* measure_source = R"JS((function (message, nameUnits) {
  "use strict";
  var units = function (value) { return typeof value === "string" ? value.length : 0; };
  if (message === null || typeof message !== "object") return { units: 0, fields: 0, name: null };
  var name = message.name;
  return {
    units: units(name) + units(message.args),
    fields: Math.max(units(message.kind), units(message.key), units(message.token)),
    name: units(name) > nameUnits ? name.slice(0, nameUnits + 1) : null
  };
}))JS";

struct MessageSize {
  double units = 0;                    // name and arguments
  double fields = 0;                   // the longest of kind, key and token
  std::optional<std::string> cut_name; // the start of a name over the limit
};

std::optional<MessageSize> measure_message(JSCContext* context, JSCValue* message) {
  JSCValue* measure = jsc_context_evaluate(context, measure_source, -1);
  JSCValue* result = measure && jsc_value_is_function(measure)
                         ? jsc_value_function_call(measure, JSC_TYPE_VALUE, message, G_TYPE_INT,
                                                   static_cast<gint>(command_name_limit), G_TYPE_NONE)
                         : nullptr;
  std::optional<MessageSize> size;
  if (result && jsc_value_is_object(result) && !jsc_context_get_exception(context)) {
    size.emplace();
    const auto number = [&](const char* key) {
      JSCValue* value = jsc_value_object_get_property(result, key);
      const double out = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
      if (value) g_object_unref(value);
      return out;
    };
    size->units = number("units");
    size->fields = number("fields");
    size->cut_name = string_property(result, "name");
  }
  jsc_context_clear_exception(context);
  if (result) g_object_unref(result);
  if (measure) g_object_unref(measure);
  return size;
}

// No kind, key or token of a well-formed message comes near this.
constexpr double field_units_limit = 64;

// Settles the page's promise and lets go of the reply; main thread. The answer travels as the JSON
// text {"ok": answer} or {"error": text}, built from bytes, so that a NUL inside stays.
void settle(WebKitScriptMessageReply* reply, JSCContext* context, const Result<std::string>& answer) {
  nlohmann::json envelope = nlohmann::json::object();
  if (answer) {
    envelope["ok"] = *answer;
  } else {
    envelope["error"] = answer.error();
  }
  const std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  g_bytes_unref(bytes);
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
  JSCContext* context = jsc_value_get_context(message);
  // Before any text of it is read: its size.
  const auto size = measure_message(context, message);
  if (!size || size->fields > field_units_limit) {
    settle(reply, context, fail("malformed command message"));
    return TRUE;
  }
  if (size->cut_name) {
    // The answer carries only the name's start. (The relay hands over no more than the limit and
    // one more unit, so only a web process gone rogue sends more.)
    settle(reply, context, fail(command_name_too_long_text(*size->cut_name)));
    return TRUE;
  }
  if (command_message_too_large(static_cast<std::size_t>(size->units))) {
    settle(reply, context, fail(command_message_too_large_text));
    return TRUE;
  }
  const auto name = string_property(message, "name");
  if (name && command_name_too_long(*name)) {
    // Within the limit in UTF-16 units, over it in bytes.
    settle(reply, context, fail(command_name_too_long_text(*name)));
    return TRUE;
  }
  const auto key = string_property(message, "key");
  const auto token = string_property(message, "token");
  const auto kind = string_property(message, "kind");

  if (!key || *key != w.bridge_key) {
    // Not this window's relay.
    settle(reply, context, fail(command_refused_text(name.value_or(""))));
    return TRUE;
  }
  if (kind == "ready") {
    w.page_token.clear();
    w.page_url = w.committed_url;
    const CallingPage page{w.label, w.page_url, is_app_page(w.page_url)};
    bool admitted = false;
    try {
      admitted = !shell.page_check() || shell.page_check()(page);
    } catch (const std::exception& error) {
      std::cerr << "vessmark shell: page check failed: " << error.what() << '\n';
    }
    if (!admitted) {
      // No grant admits this page: it gets no token, so no call and no event reaches it.
      settle(reply, context, fail("this page holds no grant"));
      return TRUE;
    }
    w.page_token = random_token();
    settle(reply, context, w.page_token);
    return TRUE;
  }
  if (kind != "invoke" || !name) {
    settle(reply, context, fail("malformed command message"));
    return TRUE;
  }
  if (!w.bridge_ready() || token != w.page_token) {
    // A page that is gone, one that holds no grant, or one that never asked for a token.
    settle(reply, context, fail(command_refused_text(*name)));
    return TRUE;
  }

  CommandCall call;
  call.window = w.label;
  call.url = w.page_url;
  call.local = is_app_page(call.url);
  call.name = *name;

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
  // The arguments are taken only for a call that may go ahead.
  auto args = string_property(message, "args");
  if (!args) {
    settle(reply, context, fail("malformed command message"));
    return TRUE;
  }
  call.args = std::move(*args);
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

  // The reply and the script context belong to the main thread, and so does their release: the
  // sink leaves no reference to them on a task's thread.
  auto pending = std::make_shared<PendingReply>(reply, context);
  CommandReply command_reply(main_thread_sink(std::this_thread::get_id(), post_to_main_loop,
                                              [pending](const Result<std::string>& answer) {
                                                settle(pending->reply, pending->context, answer);
                                              }));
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
  w.bridge_key = random_token();
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, channel_name, channel_world);
  g_signal_connect(w.content, "script-message-with-reply-received::vessmark", G_CALLBACK(on_message), &w);
  // The relay first: its listener is in place before any script of the page can call.
  const std::string relay = relay_script(w.bridge_key);
  WebKitUserScript* relay_script_object =
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, channel_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, relay_script_object);
  webkit_user_script_unref(relay_script_object);
  const std::string source = bridge_script(w.label);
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
