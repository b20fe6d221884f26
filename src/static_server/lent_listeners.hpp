#pragma once
// Listening sockets that a launcher lends the launcher that replaces it. The old launcher never
// closes its servers' sockets during the hand-over, so no other program can bind their ports in
// between; the new launcher finds them as inherited descriptors named in its environment and
// serves on them instead of binding.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vessmark {

// The port of `descriptor` when it is a listening TCP socket bound to 127.0.0.1; nothing for
// anything else (a closed number, a file, a pipe, a socket that does not listen or listens
// elsewhere). Any thread.
std::optional<std::uint16_t> loopback_listener_port(int descriptor);

// Takes the descriptors that `variable` names (decimal numbers separated by commas) and removes
// the variable. The ones that are loopback listeners are kept for take_lent_listener and made
// close-on-exec, so nothing this launcher starts inherits them; any other number is left alone.
// Main thread, first thing, before any thread or program is started.
void take_lent_listeners_from_environment(const char* variable);

// The kept listener on `port`, handed to the caller, which closes it; nothing when none was lent
// on that port. Any thread.
std::optional<int> take_lent_listener(std::uint16_t port);

// The kept listeners that no server took, still kept: for a launcher started in this process's
// place, which serves on them in turn. Any thread.
std::vector<int> kept_lent_listeners();

// Closes the kept listeners that no server took. Any thread.
void drop_lent_listeners();

}  // namespace vessmark
