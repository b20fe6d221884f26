#pragma once
// What some command bodies need of the operating system: the credential store for the profiles'
// passwords, the opener for addresses and folders, the known folders, and the name servers and the
// limit of the latency check. The groups of commands that use them get these when they are
// registered, so the dispatcher and the commands that need none of it stay free of platform
// services.
#include <chrono>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace vessmark {

struct CommandServices {
  // Must outlive the dispatcher the commands are added to.
  const Platform& platform;
  // The name servers ping_world asks instead of the system's ("address:port", comma separated);
  // empty in the launcher. Tests put their stand-in name server here.
  std::string name_servers{};
  // How long ping_world waits for a world; empty: the launcher's limit. Tests that keep worlds
  // silent until they have seen what they check give a limit no loaded machine reaches first.
  std::optional<std::chrono::milliseconds> ping_limit{};
};

}  // namespace vessmark
