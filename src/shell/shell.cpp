/*
 * Backend-independent parts of the shell: notification text escaping, native event listeners and
 * the set of open window labels. Backends report windows through note_window_open and events
 * through call_listeners; window_open and listen read or grow these from any thread, each under
 * its own mutex.
 */
#include "shell/shell.hpp"

namespace vessmark {

std::string no_window_text(std::string_view label) {
  return "no window labelled " + std::string(label);
}

namespace {

std::string notification_text(std::string_view text, bool markup) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
      continue;
    }
    // A title passes as it is, so "a<b" stays "a<b", while the body gives "a&lt;b".
    if (!markup) {
      out += c;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

NotificationTexts notification_texts(std::string_view title, std::string_view body) {
  return {notification_text(title, false), notification_text(body, true)};
}

void Shell::listen(std::string event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.emplace_back(std::move(event), std::move(listener));
}

void Shell::call_listeners(std::string_view event, std::string_view payload_json) {
  // Called without the lock: a listener may emit events of its own or add listeners.
  std::vector<EventListener> matching;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [name, listener] : listeners_) {
      // Copies are collected, so a listener registered twice for one event runs twice, in
      // registration order.
      if (name == event) matching.push_back(listener);
    }
  }
  for (const EventListener& listener : matching) listener(payload_json);
}

bool Shell::window_open(std::string_view label) const {
  std::lock_guard lock(open_windows_mutex_);
  return open_windows_.contains(label);
}

void Shell::note_window_open(std::string_view label, bool open) {
  std::lock_guard lock(open_windows_mutex_);
  // A label already open stays a single entry; closing one never noted open is ignored.
  if (open) {
    open_windows_.emplace(label);
  } else if (auto it = open_windows_.find(label); it != open_windows_.end()) {
    open_windows_.erase(it);
  }
}

}  // namespace vessmark
