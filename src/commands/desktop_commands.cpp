// Small commands that report launcher state to the pages.
#include "commands/command_bodies.hpp"

namespace vessmark {

void add_desktop_commands(Dispatcher& dispatcher) {
  dispatcher.add("server_status", [](CommandContext& context) -> Result<std::string> {
    auto port = context.state.live_port.get();
    return port ? std::to_string(*port) : std::string("null");
  });

  dispatcher.add("game_running", [](CommandContext& context) -> Result<std::string> {
    return std::string(context.shell.has_window("game") ? "true" : "false");
  });

  dispatcher.add("take_deep_link", [](CommandContext& context) -> Result<std::string> {
    auto link = context.state.pending_deep_link.take();
    return link ? write_deep_link_json(*link) : std::string("null");
  });
}

}  // namespace vessmark
