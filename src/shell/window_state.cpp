/*
 * Keeps window states as one JSON object keyed by label, each entry holding width, height, x, y,
 * maximized and visible. Reading validates every entry and fails the whole file on the first bad
 * one; writing emits pretty JSON through `replace_file_durably`. `WindowStateStore` holds one
 * run's states: `load` fills it from the file, keeping only tracked labels, `restored` and
 * `remember` read and update one label, and `save` writes the whole map back. Entries are written
 * in the map's label order.
 */
#include "shell/window_state.hpp"

#include "core/file_io.hpp"

#include "core/os_error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vessmark {

namespace {

using nlohmann::ordered_json;

// Each entry needs all six keys with the exact JSON type; a width stored as 800.0 is not an
// integer and fails.
Result<WindowState> state_from_json(const std::string& label, const ordered_json& value) {
  if (!value.is_object()) return fail("window state of " + label + " is not an object");
  WindowState state;
  auto number = [&](const char* key, int& out) -> Status {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) {
      return fail("window state of " + label + " lacks the integer " + key);
    }
    const auto n = it->get<long long>();
    // Bounds are checked on the 64-bit value before narrowing, so no out-of-range number is cut
    // down into an int.
    if (n < -1000000 || n > 1000000) return fail("window state of " + label + " has an unusable " + key);
    out = static_cast<int>(n);
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_boolean()) {
      return fail("window state of " + label + " lacks the flag " + key);
    }
    out = it->get<bool>();
    return {};
  };
  // The braced list evaluates all six lambdas left to right before the loop, so every field is
  // filled first and the first failure in key order is the one returned.
  for (auto status : {number("width", state.width), number("height", state.height),
                      number("x", state.x), number("y", state.y),
                      flag("maximized", state.maximized), flag("visible", state.visible)}) {
    if (!status) return std::unexpected(status.error());
  }
  // Position may be negative, but a zero or negative size is refused.
  if (state.width <= 0 || state.height <= 0) return fail("window state of " + label + " has no size");
  return state;
}

}  // namespace

Result<WindowStates> read_window_states(const std::filesystem::path& file) {
  auto text = read_file(file, record_file_cap);
  if (!text) {
    // A missing file is recognised by its error text matching ENOENT's; any other failure,
    // including one from the size cap, is reported.
    if (text.error() == os_error_text(ENOENT)) return WindowStates{};
    return fail("cannot read " + file.string() + ": " + text.error());
  }
  const auto document = ordered_json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return fail(file.string() + " is not a JSON object");
  }
  WindowStates states;
  for (const auto& [label, value] : document.items()) {
    auto state = state_from_json(label, value);
    // One bad entry fails the whole file, with the path put before the entry's own message.
    if (!state) return fail(file.string() + ": " + state.error());
    states.emplace(label, *state);
  }
  return states;
}

Status write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  ordered_json document = ordered_json::object();
  for (const auto& [label, s] : states) {
    document[label] = {{"width", s.width}, {"height", s.height}, {"x", s.x}, {"y", s.y},
                       {"maximized", s.maximized}, {"visible", s.visible}};
  }
  return replace_file_durably(file, document.dump(2));
}

WindowStateStore::WindowStateStore(std::filesystem::path folder, std::vector<std::string> deny)
    : folder_(std::move(folder)), deny_(std::move(deny)) {}

// A disabled store tracks no label; deny entries are compared exactly.
bool WindowStateStore::tracks(std::string_view label) const {
  return enabled() && std::find(deny_.begin(), deny_.end(), label) == deny_.end();
}

Status WindowStateStore::load() {
  // Cleared before anything else, so a reload also drops what `remember` added since the last
  // load.
  states_.clear();
  if (!enabled()) return {};
  auto states = read_window_states(file());
  if (!states) return std::unexpected(states.error());
  // A denied label found in the file (written by hand, or before it was denied) is not restored
  // and not written back.
  for (auto& [label, state] : *states) {
    if (tracks(label)) states_.emplace(label, state);
  }
  return {};
}

std::optional<WindowState> WindowStateStore::restored(std::string_view label) const {
  // Also answers nothing when the store is disabled.
  if (!tracks(label)) return std::nullopt;
  const auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::remember(std::string_view label, const WindowState& state) {
  if (!tracks(label)) return;
  // A later state for the same label replaces the earlier one; the key is copied because the map
  // owns `std::string` keys.
  states_.insert_or_assign(std::string(label), state);
}

Status WindowStateStore::save() const {
  // A disabled store succeeds without touching the disk.
  if (!enabled()) return {};
  return write_window_states(file(), states_);
}

}  // namespace vessmark
