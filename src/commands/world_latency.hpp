#pragma once
// How far away a game world is: the time to open a TCP connection to its host and port, name
// lookup included, within a fixed limit. Nothing is sent over the connection.
//
// The page times every online world at once, hundreds of them, and many may never answer. So no
// thread waits on a connection: one prober thread watches every attempt in flight with a poll
// loop, each with its own deadline, and hands each result to a callback. Name lookups, which can
// only block, run on a small bounded set of threads of their own; a lookup that hangs holds one of
// them, never the answer past its deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vessmark {

// Turns a host name into numeric addresses (IPv4 dotted or IPv6 text), in the resolver's order.
// Blocking; may take arbitrarily long. Called on one of the prober's lookup threads.
using HostResolver = std::function<std::vector<std::string>(const std::string& host, std::uint16_t port)>;

// The system's resolver. Any thread; blocks.
std::vector<std::string> resolve_host_addresses(const std::string& host, std::uint16_t port);

inline constexpr std::chrono::milliseconds world_latency_limit{2000};

// What a probe ends with: milliseconds (with fraction) until the first address accepted a
// connection, or nothing when none was made within the limit.
using LatencyAnswer = std::function<void(std::optional<double> milliseconds)>;

struct LatencyProberOptions {
  // Lookup and attempts together, counted from the call of probe().
  std::chrono::milliseconds limit = world_latency_limit;
  // Name lookups running at once, at most; more wait for a free thread (within their limit).
  std::size_t lookup_threads = 16;
};

class LatencyProber {
 public:
  explicit LatencyProber(HostResolver resolver, LatencyProberOptions options = {});
  // Ends the prober thread. Probes still in flight are dropped unanswered (their callbacks are
  // destroyed, not called); a lookup still running is left to end by itself. Not from a callback.
  ~LatencyProber();
  LatencyProber(const LatencyProber&) = delete;
  LatencyProber& operator=(const LatencyProber&) = delete;

  // Starts timing a connection to (`host`, `port`) and returns at once. An IPv4 or IPv6 address is
  // used as it is; any other text goes to the resolver, and its addresses are tried one after the
  // other in its order. `done` is called exactly once, on the prober thread, no later than the
  // limit (plus the time the prober thread takes to notice): keep it short. Any thread.
  void probe(std::string host, std::uint16_t port, LatencyAnswer done);

  // Threads running name lookups now. Any thread.
  std::size_t lookup_thread_count() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;  // the prober thread
};

// The answer of ping_world: the shortest decimal form that reads back as the same number (a whole
// value keeps ".0"), or null. Any thread.
std::string write_latency_json(std::optional<double> milliseconds);

}  // namespace vessmark
