/*
 * Decodes the event body a game page posts and acts on it. The body is either an object with a
 * `type` tag or an array whose first element is the type. A `loaded` event clears the channel's
 * pending launch and its recorded failure count. A `presence` event hands the world and screen to
 * the presence state, and an `outdated` event emits `client-outdated` to the shell. read_event
 * picks the form from the first token and rejects anything after the value; both readers share
 * read_bridge_event_type and describe_json for their error texts.
 */
#include "bridge/bridge_reply.hpp"
#include "bridge/bridge_routes.hpp"
#include "presence/presence_state.hpp"
#include "shell/shell.hpp"
#include "updater/client_channel.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {
namespace {

enum class EventKind { loaded, presence, outdated };

// world and screen stay empty unless the kind is presence and the body gave them.
struct Event {
  EventKind kind = EventKind::loaded;
  std::string world;
  std::string screen;
};

// Named in the error when the body is neither an object nor an array.
constexpr std::string_view event_expected = "internally tagged enum Event";

// Names a value's JSON type for error texts: numbers, strings and booleans carry their value,
// arrays and objects only their kind.
std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned: return json::describe_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return json::describe_signed(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return json::describe_float(value.get<double>());
    case nlohmann::json::value_t::string: return "string " + json::debug_quoted(value.get<std::string>());
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

// A non-string tag is a type error; any other text, letter case included, is an unknown variant,
// e.g. "Loaded" fails.
std::expected<EventKind, json::ReadError> read_bridge_event_type(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(describe_json(value), "variant identifier"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "loaded") return EventKind::loaded;
  if (text == "presence") return EventKind::presence;
  if (text == "outdated") return EventKind::outdated;
  return std::unexpected(
      json::ReadError{"unknown variant `" + text + "`, expected one of `loaded`, `presence`, `outdated`"});
}

// The object form: "type" may come anywhere, so the presence fields are held until it is known.
json::ReadResult<Event> read_event_object(json::Reader& reader) {
  if (auto entered = reader.enter('{'); !entered) return std::unexpected(entered.error());
  // Held as raw JSON: the string check on world and screen waits until the type says they matter,
  // so a non-string world on a loaded event is accepted.
  std::optional<nlohmann::json> type, world, screen;
  std::optional<json::ReadError> failure;
  for (bool first = true;; first = false) {
    auto key = reader.next_key(first);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // Only these three keys are kept; any other key has its value skipped.
    std::optional<nlohmann::json>* slot = **key == "type" ? &type : **key == "world" ? &world
                                        : **key == "screen" ? &screen : nullptr;
    // A second occurrence of a kept key stops the loop before its colon; the duplicate is
    // reported, with a position, ahead of any error from closing the object.
    if (slot != nullptr && slot->has_value()) {
      failure = json::duplicate_field(**key);
      break;
    }
    if (auto colon = reader.expect_colon(); !colon) return std::unexpected(colon.error());
    if (slot == nullptr) {
      if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
      continue;
    }
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  // Closing and leaving run on every path past the loop, so the reader's nesting is undone before
  // any error becomes the result.
  auto closed = reader.end_object();
  reader.leave();
  if (failure) return std::unexpected(reader.positioned(std::move(*failure)));
  if (!closed) return std::unexpected(closed.error());
  if (!type) return std::unexpected(reader.positioned(json::missing_field("type")));
  auto kind = read_bridge_event_type(*type);
  if (!kind) return std::unexpected(reader.positioned(kind.error()));
  Event event{*kind, {}, {}};
  // For loaded and outdated the held world and screen are dropped unchecked.
  if (*kind != EventKind::presence) return event;
  // An absent field leaves its string empty; a present one must be a string, e.g.
  // {"type":"presence","world":3} fails as an invalid type.
  for (auto [value, out] : {std::pair{&world, &event.world}, std::pair{&screen, &event.screen}}) {
    if (!value->has_value()) continue;
    if (!(*value)->is_string()) return std::unexpected(reader.positioned(json::invalid_type(describe_json(**value), "a string")));
    *out = (*value)->get<std::string>();
  }
  return event;
}

// The array form: the type first, then `world` and `screen` for a presence event.
json::ReadResult<Event> read_event_array(json::Reader& reader) {
  if (auto entered = reader.enter('['); !entered) return std::unexpected(entered.error());
  Event event;
  std::optional<json::ReadError> failure;
  auto more = reader.has_next_element(true);
  if (!more) return std::unexpected(more.error());
  // An empty array has no type: it is closed and reported as a missing `type` field.
  if (!*more) {
    auto closed = reader.end_array();
    reader.leave();
    if (!closed) return std::unexpected(closed.error());
    return std::unexpected(reader.positioned(json::missing_field("type")));
  } else {
    auto type = reader.read_value();
    if (!type) return std::unexpected(type.error());
    auto kind = read_bridge_event_type(*type);
    if (!kind) return std::unexpected(reader.positioned(kind.error()));
    event.kind = *kind;
    // Only a presence event takes elements after the type, world then screen, and either may be
    // left off: ["presence","w1"] leaves screen empty.
    std::size_t allowed = *kind == EventKind::presence ? 2 : 0;
    std::string* fields[] = {&event.world, &event.screen};
    for (std::size_t i = 0;; ++i) {
      auto next = reader.has_next_element(false);
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      // The length counts the type and this element: ["loaded","x"] has i = 0 and reports 2.
      if (i >= allowed) {
        failure = json::invalid_length(i + 2, "fewer elements in array");
        break;
      }
      auto text = reader.read_string();
      if (!text) return std::unexpected(text.error());
      *fields[i] = std::move(*text);
    }
  }
  // A too-long array is reported at once, without closing the array.
  if (failure) return std::unexpected(reader.positioned(std::move(*failure)));
  auto closed = reader.end_array();
  reader.leave();
  if (!closed) return std::unexpected(closed.error());
  return event;
}

// Text after the one value is an error from finish.
json::ReadResult<Event> read_event(std::string_view text) {
  json::Reader reader(text);
  auto next = reader.peek_token();
  json::ReadResult<Event> event = !next                ? std::unexpected(reader.error_at_next("EOF while parsing a value"))
                                  : *next == '{'       ? read_event_object(reader)
                                  : *next == '['       ? read_event_array(reader)
                                                       : std::unexpected(reader.invalid_type_of_next(event_expected));
  if (!event) return event;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return event;
}

// Clears the pending flag under its own lock first, then resets the installed record's failure
// count; a missing record or one with no failures is not rewritten, and a failed write is ignored.
void confirm_launch(ClientChannel& channel) {
  {
    std::lock_guard pending(channel.launch_pending_mutex);
    channel.launch_pending = false;
  }
  // The record lock keeps a launch count or an install from being overwritten by a stale record.
  std::lock_guard record_lock(channel.record_mutex);
  auto record = read_installed_record(channel.root);
  if (!record || record->failures == 0) return;
  record->failures = 0;
  (void)write_installed_record(channel.root, *record);
}

}  // namespace

RouteResult bridge_post_event(BridgeState& bridge, std::string_view channel, const ServerRequest& request) {
  // A bad body answers 400 with the reader's text; every decoded event answers ok.
  auto body = read_request_body_capped(request, small_body_cap);
  if (!body) return std::unexpected(body.error());
  auto event = read_event(*body);
  if (!event) return std::unexpected(RouteError{400, event.error().text()});
  switch (event->kind) {
    case EventKind::loaded: {
      // Any channel other than "beta" confirms the live launch; an absent channel, presence state
      // or shell makes its event do nothing.
      const auto& target = channel == "beta" ? bridge.beta : bridge.live;
      if (target) confirm_launch(*target);
      break;
    }
    case EventKind::presence:
      if (bridge.presence) report_presence(*bridge.presence, event->world, event->screen);
      break;
    case EventKind::outdated:
      if (bridge.app != nullptr) (void)bridge.app->emit("client-outdated", "null");
      break;
  }
  return bridge_ok_reply();
}

}  // namespace vessmark
