#pragma once
// How far away a game world is: the time to open a TCP connection to its host and port, name
// lookup included, within a fixed limit. Nothing is sent over the connection.
//
// The page times every online world at once, hundreds of them, and many may never answer. So no
// thread waits on a lookup or a connection: one prober thread watches every name query and every
// attempt in flight with one socket poller (name queries through c-ares, which only ever needs a
// socket to watch), each probe with its own deadline, and hands each result to a callback.
//
// The names are looked up as the system's resolver configuration says: its name servers over DNS,
// and the hosts file where the configuration lists it. Each lookup succeeds or fails on its own.
//
// A reading is that world's own lookup plus its own connection attempts, each timed from the
// moment it was sent to the moment the loop woke for its answer: the time a probe waits for the
// loop, or the loop spends on the other probes, is not part of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/socket_poller.hpp"

namespace vessmark {

inline constexpr std::chrono::milliseconds world_latency_limit{2000};

// What a probe ends with: milliseconds (with fraction) of the lookup and the attempts until the
// first address accepted a connection, or nothing when none was made within the limit.
using LatencyAnswer = std::function<void(std::optional<double> milliseconds)>;

struct LatencyProberOptions {
  // Lookup and attempts together, counted from the call of probe().
  std::chrono::milliseconds limit = world_latency_limit;
  // The name servers to ask, as "address:port" separated by commas, instead of the ones the system's
  // resolver configuration names. Empty: the system's configuration (/etc/resolv.conf, with
  // /etc/hosts first). Tests bring their own name server on loopback; the launcher leaves it empty.
  std::string name_servers{};
  // The resolver configuration file to read instead of /etc/resolv.conf (search domains, options;
  // and the name servers unless given above). Tests only; the launcher leaves it empty.
  std::string resolver_config{};
  // The poller the prober thread waits with instead of the system's. Tests only.
  std::unique_ptr<SocketPoller> poller{};
};

class LatencyProber {
 public:
  // Throws std::system_error or std::runtime_error when the prober thread or the resolver cannot be
  // set up.
  explicit LatencyProber(LatencyProberOptions options = {});
  // Ends the prober thread. Probes still in flight are dropped unanswered (their callbacks are
  // destroyed, not called). Not from a callback.
  ~LatencyProber();
  LatencyProber(const LatencyProber&) = delete;
  LatencyProber& operator=(const LatencyProber&) = delete;

  // Starts timing a connection to (`host`, `port`) and returns at once. An IPv4 or IPv6 address is
  // used as it is; any other text is looked up, and its addresses are tried one after the other in
  // the resolver's order. `done` is called exactly once, on the prober thread, no later than the
  // limit (plus the time the prober thread takes to notice): keep it short. Any thread.
  void probe(std::string host, std::uint16_t port, LatencyAnswer done);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;  // the prober thread
};

}  // namespace vessmark
