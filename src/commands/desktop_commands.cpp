// Commands that reach the desktop (the browser, the file manager) or report launcher state.
#include "commands/command_bodies.hpp"
#include "commands/desktop_open.hpp"
#include "core/json_writer.hpp"

namespace vessmark {

// The bodies capture the Platform itself by reference, not this by-value services struct, so that
// Platform must outlive the dispatcher.
void add_desktop_commands(Dispatcher& dispatcher, CommandServices services) {
  const Platform& platform = services.platform;

  dispatcher.add("open_url", [&platform](CommandContext& context) -> Result<std::string> {
    auto url = context.args.text("url");
    if (!url) return fail(url.error());
    if (auto opened = open_external_url(*platform.opener, *url); !opened) return fail(opened.error());
    // Success answers JSON null; the refusal text or the opener's error becomes the call's error.
    return std::string("null");
  });

  dispatcher.add("open_folder", [&platform](CommandContext& context) -> Result<std::string> {
    auto kind = context.args.text("kind");
    if (!kind) return fail(kind.error());
    auto folder = open_launcher_folder(context.state, platform, *kind);
    if (!folder) return fail(folder.error());
    return json::write_compact(json::Free(*folder));
  });

  dispatcher.add("server_status", [](CommandContext& context) -> Result<std::string> {
    auto port = context.state.live_port.get();
    // A known live port answers a bare JSON number, for example 8080 gives "8080"; without a port
    // the answer is null.
    return port ? std::to_string(*port) : std::string("null");
  });

  dispatcher.add("game_running", [](CommandContext& context) -> Result<std::string> {
    // Only reports whether a window labelled "game" exists at this moment.
    return std::string(context.shell.has_window("game") ? "true" : "false");
  });

  dispatcher.add("take_deep_link", [](CommandContext& context) -> Result<std::string> {
    auto link = context.state.pending_deep_link.take();
    // Answers null when no deep link is pending.
    return link ? write_deep_link_json(*link) : std::string("null");
  });
}

}  // namespace vessmark
