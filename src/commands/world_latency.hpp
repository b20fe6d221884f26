#pragma once
// How far away a game world is: the time to open a TCP connection to its host and port, name
// lookup included, within a fixed limit. Nothing is sent over the connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vessmark {

// Turns a host name into numeric addresses (IPv4 dotted or IPv6 text), in the resolver's order.
// Blocking; may take arbitrarily long. Called on a thread of its own.
using HostResolver = std::function<std::vector<std::string>(const std::string& host, std::uint16_t port)>;

// The system's resolver. Any thread; blocks.
std::vector<std::string> resolve_host_addresses(const std::string& host, std::uint16_t port);

inline constexpr std::chrono::milliseconds world_latency_limit{2000};

// Milliseconds (with fraction) until the first address accepted a connection, or nothing when no
// connection was made within `limit` (lookup and attempts together). An IPv4 or IPv6 address is
// used as it is; any other text goes to `resolver`, which is not waited for past the limit.
// Worker thread; blocks up to `limit`.
std::optional<double> measure_world_latency(const std::string& host, std::uint16_t port,
                                            const HostResolver& resolver,
                                            std::chrono::milliseconds limit = world_latency_limit);

// The answer of ping_world: the shortest decimal form that reads back as the same number (a whole
// value keeps ".0"), or null. Any thread.
std::string write_latency_json(std::optional<double> milliseconds);

}  // namespace vessmark
