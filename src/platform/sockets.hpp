#pragma once
// Sockets the way the launcher's servers and probes need them, where each system has its own way:
// made and accepted so that no program the launcher starts inherits them, from their birth (a
// program started from another thread a moment later would keep them); sent on without waiting and
// without the signal a peer gone away raises on some systems; and a listener handed in from outside
// checked for what it is. Binding, connecting and reading take the system's own calls, which mean
// the same everywhere. The build picks the system's backend (platform/linux/sockets.cpp on Linux).
//
// Any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>

#include "core/file_descriptor.hpp"

namespace vessmark {

// A new socket of the system's `family`, `type` and `protocol`, non-blocking, that no program this
// process starts inherits; the system's error when it cannot be made.
std::expected<FileDescriptor, std::error_code> open_socket(int family, int type, int protocol = 0);

// What taking the next connection of a listening socket found.
struct Accepted {
  enum class Outcome {
    taken,            // `connection` holds it, non-blocking, and no started program inherits it
    none_waiting,     // nothing waits now
    connection_lost,     // one went away, or its network failed, before it was taken: the listener is well
    out_of_handles,      // this process or the system has no handle left for it: one that closes makes room
    out_of_memory,       // no memory for it now: a moment later there may be
    listener_failed,     // the listener itself cannot take connections any more
  };
  Outcome outcome = Outcome::none_waiting;
  FileDescriptor connection;
};
Accepted accept_connection(int listener);

// How many connections wait in the queue of the listening TCP `listener` to be taken; nothing where
// the system does not tell.
std::optional<std::size_t> connections_waiting(int listener);

// Sends `pieces`, in order (empty ones skipped, at most max_pieces_per_send of the others: a
// caller goes on from the bytes sent, as after any short send), on the connected `socket` without
// waiting and without a signal: a peer gone away fails the send. `more` tells that more follows at
// once, so that the system may fill a packet with it. The bytes sent, or the system's error
// (std::errc::operation_would_block, or its equal resource_unavailable_try_again, when the socket
// takes nothing now).
inline constexpr std::size_t max_pieces_per_send = 16;
std::expected<std::size_t, std::error_code> send_pieces(int socket, std::span<const std::span<const char>> pieces,
                                                       bool more = false);

// The port of `socket` when it is a listening TCP socket bound to 127.0.0.1; nothing for anything
// else (a closed number, a file, a pipe, a socket that does not listen or listens elsewhere).
std::optional<std::uint16_t> loopback_listener_port(int socket);

}  // namespace vessmark
