#pragma once
// What a launcher hands on to the launcher that takes its place, and the start of that launcher in
// this process's place. A launcher gives way three ways: an install starts the new one beside
// itself and waits for it (successor.hpp); a launch that finds that an install moved its program
// out runs the installed one in its place (update_gate.hpp); a start whose setup fails runs the
// release it put back in its place (interrupted_update.hpp). Each hands on this launch's arguments
// and the local servers' listening sockets it holds or was lent, in their places, named in the one
// variable every release reads, so that no port is free in between.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/handle_handover.hpp"

namespace vessmark {

// Names the listening sockets of the local servers that a launcher lends the next one.
inline constexpr const char* successor_listeners_variable = "VESSMARK_LISTEN_FDS";

// `args` with the first (the program's own name; added when there is none) replaced by the path of
// `program`: a launcher's arguments for another launcher program. Any thread.
std::vector<std::string> arguments_for(const std::filesystem::path& program, const std::vector<std::string>& args);

// The listeners in their places (-1 where none is), lent to the next launcher under
// successor_listeners_variable in the list form every release reads. Valid while `listeners` is.
// Any thread.
LentSockets lent_listeners(std::span<const int> listeners);

// Runs `program` in this process's place with arguments_for(program, args) and `listeners` lent to
// it: returns only when it cannot be started, with the system's text. What else this process holds
// (the gate's locks, the bus, the servers' other sockets) closes. Main thread, with no other thread
// that must finish its work.
Status start_in_own_place(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::span<const int> listeners = {});

}  // namespace vessmark
