#pragma once
// The Linux services: XDG folders, the Secret Service, xdg-open and Discord's Unix socket.
#include <string>

#include "platform/platform.hpp"

namespace vessmark {

// The main thread, once at start. `app_id` names the application's own folders; the process
// environment is read when a folder is asked for, the runtime folder (for Discord) once, here.
Platform make_linux_platform(std::string app_id);

}  // namespace vessmark
