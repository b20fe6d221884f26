#pragma once
// The two launcher update commands for the dispatcher. Main thread, before the first call.
#include <memory>

#include "commands/dispatcher.hpp"
#include "launcher_update/launcher_install.hpp"

namespace vessmark {

// check_launcher_update, install_launcher_update.
void add_launcher_update_commands(Dispatcher& dispatcher, std::shared_ptr<const LauncherUpdateServices> services);

}  // namespace vessmark
