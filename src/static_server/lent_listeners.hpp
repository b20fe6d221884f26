#pragma once
// Listening sockets that a launcher lends the launcher that replaces it. The old launcher never
// closes its servers' sockets during the hand-over, so no other program can bind their ports in
// between; the new launcher finds them as inherited descriptors named in its environment and
// serves on them instead of binding.
//
// The list names one descriptor per server, in the servers' fixed places (the live server's first,
// then the beta server's), as decimal numbers separated by commas: "4,5". An empty item stands for
// a server that lends nothing. The place, not the port, tells which server a listener is for: a
// server that found its own port taken at start serves on a port the system chose, and the
// launcher after it goes on serving there. Every release reads and writes this same form; one that
// knows no places keeps a listener by its port and lets one on another port go.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sockets.hpp"  // loopback_listener_port, which tells a listener of ours

namespace vessmark {

// The places a list has room for: more than a launcher ever lends. A listener named further on is
// closed and not used.
inline constexpr std::size_t lent_listener_places = 8;

// The list naming `descriptors` in their places; a negative number leaves its place empty. Any
// thread.
std::string lent_listener_list(std::span<const int> descriptors);

// Takes the descriptors that `list` names, each item read by the one rule of handed-on numbers
// (platform/handle_handover.hpp). A loopback listener named as a launcher names it in one of the
// first places is kept for take_lent_listener; one further on, or on the port of a listener kept
// already, is closed. Every other descriptor it names, in whatever spelling ("018" names 18), is
// made close-on-exec and left open. Whatever is kept or left open is close-on-exec afterwards, so
// nothing this launcher starts inherits it. Numbers 0 to 2 (standard input, output and error,
// never lent) and items that name no number are left alone. Main thread, before any thread or
// program is started.
void take_lent_listeners(std::string_view list);

// take_lent_listeners with the list `variable` holds, when it is set; the variable is removed.
// Main thread, first thing, before any thread or program is started.
void take_lent_listeners_from_environment(const char* variable);

// The kept listener in `place`, handed to the caller, which closes it; nothing when none was lent
// there. Any thread.
std::optional<int> take_lent_listener(std::size_t place);

// The listeners still kept, in their places (-1 where none is), for a program that this process
// passes them on to; they stay kept. Any thread.
std::vector<int> kept_lent_listeners();

// Closes the kept listeners that no server took. Any thread.
void drop_lent_listeners();

}  // namespace vessmark
