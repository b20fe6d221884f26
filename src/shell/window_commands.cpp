/*
 * Carries a page's "plugin:window|" commands to the Shell, always acting on the window the call
 * came from. A name outside the seven known window commands fails as not available on Linux,
 * before any argument is read. Arguments are parsed without exceptions, and a "label" that differs
 * from the caller's window is refused. Each command answers "null" on success, or the Shell's
 * error text through `answered`.
 */
#include "shell/window_commands.hpp"

#include <nlohmann/json.hpp>

namespace vessmark {
namespace {

constexpr std::string_view window_prefix = "plugin:window|";

std::string invalid(const CommandCall& call, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + std::string(reason);
}

std::string missing(const CommandCall& call, std::string_view key) {
  // Built through `invalid`, so the key appears twice, e.g. "invalid args `title` for command
  // `plugin:window|set_title`: command plugin:window|set_title missing required key title".
  return invalid(call, key, "command " + call.name + " missing required key " + std::string(key));
}

Result<std::string> answered(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

}  // namespace

bool is_shell_command(std::string_view name) { return name.starts_with("plugin:"); }

Result<std::string> run_shell_command(Shell& shell, const CommandCall& call) {
  const std::string_view name = call.name;
  // A name without the window prefix gives an empty command, which matches none of the known ones,
  // so "plugin:other|close" is refused as unavailable.
  const std::string_view command =
      name.starts_with(window_prefix) ? name.substr(window_prefix.size()) : std::string_view();
  const bool known = command == "close" || command == "minimize" || command == "start_dragging" ||
                     command == "internal_toggle_maximize" || command == "toggle_maximize" ||
                     command == "set_title" || command == "set_fullscreen";
  if (!known) return fail("Command " + call.name + " is not available on Linux");

  // Bad JSON yields a discarded value rather than a throw; it is not an object, so commands that
  // read nothing still run and the two that need a key report it missing.
  const nlohmann::json args = nlohmann::json::parse(call.args, nullptr, false);
  const bool object = args.is_object();
  if (object && args.contains("label")) {
    const auto& label = args["label"];
    if (!label.is_string()) return fail(invalid(call, "label", "expected a string"));
    if (label.get_ref<const std::string&>() != call.window) {
      return fail("a page may only use the window commands on its own window");
    }
  }
  // Only the caller's own window is ever used, whether or not a label was given.
  const std::string& label = call.window;

  if (command == "close") return answered(shell.close(label));
  if (command == "minimize") return answered(shell.minimize(label));
  if (command == "start_dragging") return answered(shell.start_dragging(label));
  if (command == "toggle_maximize") return answered(shell.toggle_maximize(label));
  if (command == "internal_toggle_maximize") {
    // The double press on a drag region: only a window that may change its size reacts.
    const auto info = shell.window(label);
    if (!info) return fail(no_window_text(label));
    // A window that cannot change its size answers success without toggling.
    if (!info->resizable || !info->maximizable) return std::string("null");
    return answered(shell.toggle_maximize(label));
  }
  if (command == "set_title") {
    if (!object || !args.contains("title")) return fail(missing(call, "title"));
    const auto& title = args["title"];
    if (!title.is_string()) return fail(invalid(call, "title", "expected a string"));
    const auto& text = title.get_ref<const std::string&>();
    // Measured in bytes, not characters: 1024 bytes passes, 1025 fails.
    if (text.size() > max_window_title_bytes) {
      return fail(invalid(call, "title", "longer than " + std::to_string(max_window_title_bytes) + " bytes"));
    }
    return answered(shell.set_title(label, text));
  }
  // set_fullscreen
  if (!object || !args.contains("fullscreen")) return fail(missing(call, "fullscreen"));
  const auto& fullscreen = args["fullscreen"];
  if (!fullscreen.is_boolean()) return fail(invalid(call, "fullscreen", "expected a boolean"));
  return answered(shell.set_fullscreen(label, fullscreen.get<bool>()));
}

}  // namespace vessmark
