#pragma once
// What some command bodies need of the operating system: the credential store for the profiles'
// passwords, the opener for addresses and folders, the known folders, and the name lookup of the
// latency check. The groups of commands that use them get these when they are registered, so the
// dispatcher and the commands that need none of it stay free of platform services.
#include "commands/world_latency.hpp"
#include "platform/platform.hpp"

namespace vessmark {

struct CommandServices {
  // Must outlive the dispatcher the commands are added to.
  const Platform& platform;
  // Blocking name lookup of ping_world; tests put a stand-in here.
  HostResolver resolve_host = resolve_host_addresses;
};

}  // namespace vessmark
