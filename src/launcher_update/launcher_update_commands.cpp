/*
 * Registers both launcher update commands; each handler captures the shared services pointer, so
 * the settings and the one-install-at-a-time flag outlive this call.
 */
#include "launcher_update/launcher_update_commands.hpp"

namespace vessmark {

void add_launcher_update_commands(Dispatcher& dispatcher, std::shared_ptr<const LauncherUpdateServices> services) {
  dispatcher.add("check_launcher_update", [services](CommandContext& context) {
    return check_launcher_update(context.state, services->settings);
  });
  dispatcher.add("install_launcher_update", [services](CommandContext& context) {
    return install_launcher_update(context.state, context.shell, *services);
  });
}

}  // namespace vessmark
