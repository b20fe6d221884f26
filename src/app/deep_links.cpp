/*
 * Turns launcher links into DeepLink requests and hands them to the pages. A link counts only with
 * its scheme, and a host of play or open in any letter case; its world comes from the first path
 * piece, or else from the "world" query parameter, and is read as a signed 64-bit decimal.
 * handle_deep_links brings the main window forward, stores each parsed link as pending in AppState
 * and emits deep-link. A later launch's single link argument goes out from on_second_instance as
 * the new-link event, a JSON array, which on_deep_link_event receives once listen_deep_link_events
 * has subscribed it.
 */
#include "app/deep_links.hpp"

#include <nlohmann/json.hpp>

#include "context/builtin_config.hpp"
#include "core/ascii.hpp"
#include "shell/shell.hpp"

namespace vessmark {
namespace {

}  // namespace

std::optional<std::int64_t> parse_world_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare sign, or no text at all, is no number.
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side so INT64_MIN parses too.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // The value stays at or below zero, so this tests value * 10 - digit >= INT64_MIN without
    // overflowing: for "9223372036854775808" the last digit 8 gives exactly INT64_MIN, while a
    // last digit 9 is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // INT64_MIN has no positive counterpart, so "+9223372036854775808" is refused here.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

std::optional<DeepLink> parse_deep_link(const Url& link) {
  if (link.scheme() != deep_link_scheme || link.host().empty()) return std::nullopt;
  const std::string action = ascii_lower(link.host());
  if (action != "play" && action != "open") return std::nullopt;

  std::optional<std::string> world_text;
  const std::string& path = link.path();
  if (path.size() > 1 && path.front() == '/') {
    // The first piece of the path, not percent-decoded.
    const std::string_view rest = std::string_view(path).substr(1);
    const std::string_view piece = rest.substr(0, rest.find('/'));
    if (!piece.empty()) world_text = std::string(piece);
  }
  if (!world_text && link.query()) world_text = query_param(*link.query(), "world");

  DeepLink parsed{action, std::nullopt};
  // A world that is not a number leaves world empty, yet the link still counts as a request.
  if (world_text) parsed.world = parse_world_number(*world_text);
  return parsed;
}

void handle_deep_links(Shell& shell, AppState& state, const std::vector<Url>& links) {
  // This also runs for an empty list, which on_second_instance uses only to raise the window.
  if (shell.has_window("main")) {
    (void)shell.unminimize("main");
    (void)shell.show("main");
    (void)shell.focus("main");
  }
  for (const Url& link : links) {
    auto parsed = parse_deep_link(link);
    if (!parsed) continue;
    // Each link replaces the pending one, so the last link in the list is the one left pending.
    state.pending_deep_link.set(*parsed);
    (void)shell.emit("deep-link", write_deep_link_json(*parsed));
  }
}

std::vector<Url> current_deep_links(const std::vector<std::string>& args) {
  // Only the program path plus exactly one argument counts; a third argument gives no links.
  if (args.size() != 2) return {};
  auto link = Url::parse(args[1]);
  if (!link || link->scheme() != deep_link_scheme) return {};
  return {std::move(*link)};
}

void on_deep_link_event(Shell& shell, AppState& state, std::string_view payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_array()) return;
  std::vector<Url> links;
  for (const auto& element : payload) {
    // One bad element drops the whole payload before any link is handled.
    if (!element.is_string()) return;
    auto link = Url::parse(element.get_ref<const std::string&>());
    if (!link) return;
    links.push_back(std::move(*link));
  }
  handle_deep_links(shell, state, links);
}

void listen_deep_link_events(Shell& shell, AppState& state) {
  shell.listen(new_deep_link_event,
               [&shell, &state](std::string_view payload_json) { on_deep_link_event(shell, state, payload_json); });
}

void on_second_instance(Shell& shell, AppState& state, const std::vector<std::string>& args) {
  std::vector<Url> links = current_deep_links(args);
  if (!links.empty()) {
    nlohmann::json texts = nlohmann::json::array();
    for (const Url& link : links) texts.push_back(link.text());
    // A link's host may hold bytes that are no UTF-8 (such a link is no launcher link); JSON text
    // carries U+FFFD in their place. Its failure to reach the pages is no failure of the
    // hand-over: the listeners have the link.
    (void)shell.emit(new_deep_link_event, texts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // The links themselves come back through the new-link event listener; this call only brings the
  // window forward.
  handle_deep_links(shell, state, {});
}

}  // namespace vessmark
