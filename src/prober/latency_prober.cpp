#include "prober/latency_prober.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/close_on_exec_scope.hpp"
#include "core/file_descriptor.hpp"
#include "core/result.hpp"
#include "core/thread_name.hpp"
#include "platform/sockets.hpp"
#include "prober/edns_bookkeeping.hpp"
#include "prober/edns_refusal.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

// A connection attempt's socket is watched under its probe's id (from 1 on); a resolver socket
// under its number with this bit.
constexpr std::uint64_t resolver_tag = std::uint64_t{1} << 62;
// A reading ends when the loop wakes for its answer, so the loop keeps each round short: it takes at
// most this many ready events from the kernel, and starts at most `starts_per_round` lookups and
// attempts, leaving the rest for the next round, which comes at once. A flood of new probes then
// costs a probe in flight a round's delay at most, not the flood's.
constexpr int events_per_round = 512;
constexpr std::size_t starts_per_round = 32;
// When the poller cannot wait at all, the loop rests this long at most between rounds instead of
// spinning; a new probe or the prober's end cuts the rest short.
constexpr auto rest_after_failed_wait = std::chrono::milliseconds(50);
// The answers of hundreds of lookups sent together arrive together: room for them, as far as the
// system allows, so none is dropped and sent again.
constexpr int resolver_receive_buffer = 1 << 20;

constexpr const char* system_resolver_config = "/etc/resolv.conf";

std::optional<sockaddr_storage> numeric_address(const std::string& host, std::uint16_t port) {
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return address;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return address;
  }
  return std::nullopt;
}

socklen_t address_length(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
  return std::max(std::chrono::duration<double, std::milli>(to - from).count(), 0.0);
}

struct Arrival {
  std::uint64_t id;
  std::string host;
  std::uint16_t port;
  Clock::time_point deadline;
  LatencyAnswer done;
};

// A probe taken in, waiting for its turn to start.
struct Unstarted {
  std::uint64_t id;
  std::string host;
};

// One probe in flight, owned by the prober thread.
struct Probe {
  std::uint64_t id = 0;
  std::uint16_t port = 0;
  Clock::time_point deadline;
  // The lookup and the attempts that have ended, added up.
  double spent = 0;
  // When the step in flight (the lookup, or the attempt on `fd`) was sent.
  Clock::time_point step_start;
  std::vector<sockaddr_storage> addresses;
  std::size_t next = 0;  // the address to try after the current one
  int fd = -1;           // the attempt in flight, or -1 (looking up)
  LatencyAnswer done;
};

// A lookup's result, kept until the loop's round has ended its resolver call.
struct LookupResult {
  std::uint64_t id;
  Clock::time_point answered;
  std::vector<sockaddr_storage> addresses;
};

Status library_init_once() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) return fail(std::string("c-ares: ") + ares_strerror(status));
  return {};
}

}  // namespace

// What probe() and the prober thread share.
struct LatencyProber::Core {
  Core(std::chrono::milliseconds limit, std::unique_ptr<SocketPoller> poller)
      : limit(limit), poller(std::move(poller)) {}

  // After a change below, under the lock or after it.
  void wake() {
    poller->wake();
    changed.notify_all();
  }

  const std::chrono::milliseconds limit;
  const std::unique_ptr<SocketPoller> poller;
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  std::uint64_t next_id = 0;
  std::vector<Arrival> arrivals;  // probes asked for, not yet taken by the prober thread
};

namespace {

class ProbeLoop;

// One resolver channel, with what its socket callback needs to find the loop.
struct Resolver {
  Resolver(ProbeLoop* loop, bool edns) : loop(loop), edns(edns) {}
  ~Resolver() {
    if (channel != nullptr) ares_destroy(channel);
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // True while a query of this channel is out.
  bool busy() const {
    timeval ignored{};
    return ares_timeout(channel, nullptr, &ignored) != nullptr;
  }

  ProbeLoop* const loop;
  // Whether its queries ask for large answers (EDNS). One without is asked only what a server
  // refused with EDNS.
  const bool edns;
  ares_channel channel = nullptr;
  std::unordered_set<int> datagram_sockets;
  SentQuestions sent;
  LookupListing lookups;
};

// One lookup out on a channel.
struct QueryTag {
  Resolver* resolver;
  std::uint64_t id;
  std::string host;
  // A query of this lookup was refused with EDNS.
  bool refused = false;
  // Its place in the channel's listing, when the channel has EDNS.
  std::optional<LookupListing::Handle> listed;
};

// The resolver's sockets, through these functions rather than its own: each is made by the
// platform, no started program's from its birth (the library marks it only afterwards, and a
// program started from another thread in between would keep it), and each answer is seen before
// the library reads it. The library sets nothing on a socket made here (no receive room): that is
// done here too. The library reads why a call failed from errno.
ares_socket_t open_resolver_socket(int domain, int type, int protocol, void* data) {
  auto socket = open_socket(domain, type, protocol);
  if (!socket) {
    errno = socket.error().value();
    return ARES_SOCKET_BAD;
  }
  if (type == SOCK_DGRAM) {
    (void)::setsockopt(socket->get(), SOL_SOCKET, SO_RCVBUF, &resolver_receive_buffer, sizeof resolver_receive_buffer);
    static_cast<Resolver*>(data)->datagram_sockets.insert(socket->get());
  }
  return socket->release();
}

int close_resolver_socket(ares_socket_t fd, void* data) {
  auto* resolver = static_cast<Resolver*>(data);
  if (resolver->datagram_sockets.erase(fd) > 0) resolver->sent.closed(fd);
  return ::close(fd);
}

int connect_resolver_socket(ares_socket_t fd, const sockaddr* address, ares_socklen_t length, void*) {
  return ::connect(fd, address, length);
}

// Each answer is seen before the library reads it: a refusal of EDNS is made to end only its own
// query (see edns_refusal.hpp). Datagrams only: a stream's read has no sender, and with truncation
// ignored no query goes over TCP. A refusal marks the lookup that asked it.
ares_ssize_t receive_resolver_answer(ares_socket_t fd, void* buffer, std::size_t size, int flags, sockaddr* from,
                                     ares_socklen_t* from_length, void* data) {
  const ssize_t got = ::recvfrom(fd, buffer, size, flags, from, from_length);
  auto& resolver = *static_cast<Resolver*>(data);
  if (got <= 0 || from == nullptr || !resolver.edns) return got;
  auto* bytes = static_cast<unsigned char*>(buffer);
  const auto length = static_cast<std::size_t>(got);
  const auto asked = resolver.sent.answered(fd, bytes, length);
  const std::size_t rewritten = rewrite_edns_refusal(bytes, length, size, asked);
  if (is_formerr_answer(bytes, rewritten)) {
    if (const auto question = sole_question(bytes, rewritten); !question.empty()) {
      resolver.lookups.edns_refused(question_name(question));
    }
  }
  return static_cast<ares_ssize_t>(rewritten);
}

ares_ssize_t send_resolver_query(ares_socket_t fd, const iovec* pieces, int count, void* data) {
  // A datagram query goes out in one piece.
  auto& resolver = *static_cast<Resolver*>(data);
  if (resolver.edns && count == 1 && resolver.datagram_sockets.contains(fd)) {
    resolver.sent.sent(fd, {static_cast<const unsigned char*>(pieces[0].iov_base), pieces[0].iov_len});
  }
  std::array<std::span<const char>, max_pieces_per_send> spans;
  const std::size_t used = std::min(static_cast<std::size_t>(std::max(count, 0)), spans.size());
  for (std::size_t i = 0; i < used; ++i) spans[i] = {static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len};
  // A name server that closed its TCP end fails the send; it raises no SIGPIPE.
  const auto sent = send_pieces(fd, std::span(spans).first(used));
  if (!sent) {
    errno = sent.error().value();
    return -1;
  }
  return static_cast<ares_ssize_t>(*sent);
}

constexpr ares_socket_functions resolver_socket_functions{&open_resolver_socket, &close_resolver_socket,
                                                          &connect_resolver_socket, &receive_resolver_answer,
                                                          &send_resolver_query};

// The prober thread's own state: the resolver channels and every probe in flight.
class ProbeLoop {
 public:
  ProbeLoop(std::shared_ptr<LatencyProber::Core> core, const LatencyProberOptions& options)
      : core_(std::move(core)),
        poller_(*core_->poller),
        limit_(options.limit),
        name_servers_(options.name_servers),
        resolver_config_(options.resolver_config) {
    config_stamp_ = config_stamp();
    auto resolver = open_channel(true);
    if (!resolver) throw std::runtime_error(resolver.error());
    resolver_ = std::move(*resolver);
  }

  ~ProbeLoop() {
    // Ends every query still out; their callbacks run now and find nothing to keep.
    stopping_ = true;
    resolver_.reset();
    plain_.reset();
    retiring_.clear();
    for (auto& [id, probe] : probes_) close_attempt(probe);
  }

  ProbeLoop(const ProbeLoop&) = delete;
  ProbeLoop& operator=(const ProbeLoop&) = delete;

  void run() {
    name_this_thread("world-probes");
    // What the resolver library opens on this thread (its random source and configuration when a
    // channel is made, the hosts file at a lookup) is no started program's from its birth.
    CloseOnExecScope close_on_exec;
    std::vector<SocketPoller::Ready> events(events_per_round);
    for (;;) {
      const bool more_to_start = !resolved_.empty() || !unstarted_.empty() || !unrefused_.empty();
      const auto timeout = more_to_start ? std::optional<std::chrono::nanoseconds>(0) : wait_time();
      const auto ready = poller_.wait(events, timeout);
      // Every connection attempt that this round finds ended had ended by now: the time stands for
      // all of them, taken before any is handled, so the handling of one is not counted against
      // the next. (A lookup's answer is timed as the resolver reads it.)
      const auto woke = Clock::now();
      if (!ready) rest(timeout);
      for (std::size_t i = 0; i < ready.value_or(0); ++i) {
        const SocketPoller::Ready& event = events[i];
        if ((event.tag & resolver_tag) != 0) {
          resolver_ready(static_cast<int>(event.tag & ~resolver_tag), event.readable, event.writable);
        } else {
          attempt_ended(event.tag, woke);
        }
      }
      if (!take_arrivals()) return;
      // The resolvers' own timers: a query to send again, or one given up.
      ares_process_fd(resolver_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      if (plain_) ares_process_fd(plain_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      for (const auto& old : retiring_) ares_process_fd(old->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      for (auto old = retiring_.begin(); old != retiring_.end();) {
        if ((*old)->busy()) {
          ++old;
        } else {
          end_channel(std::move(*old));
          old = retiring_.erase(old);
        }
      }
      expire(Clock::now());
      start_some();
      answer_finished();
    }
  }

 private:
  // The poller could not wait (no way of waiting is left to it). Rather than spin, the loop rests
  // until a probe comes, the prober ends or a little while has passed; probes in flight end at
  // their deadlines meanwhile.
  void rest(std::optional<std::chrono::nanoseconds> timeout) {
    auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(rest_after_failed_wait);
    if (timeout) pause = std::min(pause, *timeout);
    std::unique_lock lock(core_->mutex);
    core_->changed.wait_for(lock, pause, [this] { return core_->stopping || !core_->arrivals.empty(); });
  }

  // A resolver channel, reading the resolver configuration as it is now; its queries ask for large
  // answers when `edns`. The library's text when it cannot be made.
  Result<std::unique_ptr<Resolver>> open_channel(bool edns) {
    if (auto ready = library_init_once(); !ready) return fail(ready.error());
    auto resolver = std::make_unique<Resolver>(this, edns);
    ares_options settings{};
    int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_EDNSPSZ;
    settings.sock_state_cb = &ProbeLoop::socket_state;
    settings.sock_state_cb_data = resolver.get();
    // A query unanswered after half the limit is sent once more (to the next server when there are
    // several); past the limit nobody waits for it, and the resolver gives it up soon after.
    settings.timeout = static_cast<int>(std::max<std::int64_t>(limit_.count() / 2, 1));
    settings.tries = 2;
    // Each lookup must succeed or fail on its own. A truncated answer would be asked again over TCP,
    // and a server that refuses TCP then ends every query out to it, not only that one: the
    // addresses a truncated answer carries are used instead (one is all a reading needs). Answers
    // over 512 bytes are taken whole up to the bound, rather than asked again over TCP.
    settings.flags = ARES_FLAG_IGNTC | (edns ? ARES_FLAG_EDNS : 0);
    settings.ednspsz = udp_answer_bound;
    std::array<char, 2> dns_only{'b', '\0'};
    if (!resolver_config_.empty()) {
      settings.resolvconf_path = const_cast<char*>(resolver_config_.c_str());
      mask |= ARES_OPT_RESOLVCONF;
    }
    if (!name_servers_.empty()) {
      // Only the given servers: no hosts file.
      settings.lookups = dns_only.data();
      mask |= ARES_OPT_LOOKUPS;
    }
    // The library reads its random source and the resolver configuration through the C library's
    // fopen, without close-on-exec; the first channel is made on the caller's thread.
    CloseOnExecScope close_on_exec;
    int status = ares_init_options(&resolver->channel, &settings, mask);
    if (status != ARES_SUCCESS) {
      resolver->channel = nullptr;
      return fail(std::string("c-ares: ") + ares_strerror(status));
    }
    ares_set_socket_functions(resolver->channel, &resolver_socket_functions, resolver.get());
    if (!name_servers_.empty()) {
      status = ares_set_servers_ports_csv(resolver->channel, name_servers_.c_str());
      if (status != ARES_SUCCESS) return fail(std::string("c-ares name servers: ") + ares_strerror(status));
    }
    return resolver;
  }

  // What tells a changed resolver configuration file: a new file renamed over it, or one written in
  // place.
  using ConfigStamp = std::array<std::int64_t, 6>;
  ConfigStamp config_stamp() const {
    struct stat info {};
    const std::string& path = resolver_config_.empty() ? system_resolver_config : resolver_config_;
    if (stat(path.c_str(), &info) != 0) return {};
    return {static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_nsec};
  }

  // The system's resolver reads its configuration again when it changes (a new network brings new
  // name servers); a resolver channel reads it once. So a lookup that finds the file changed starts
  // a new channel, which takes every lookup from then on; the old one keeps the queries it has out
  // until they end (it ends with them). When the new one cannot be made, the old one goes on. The
  // channel without EDNS is made again when next needed.
  void follow_config_changes() {
    const ConfigStamp stamp = config_stamp();
    if (stamp == config_stamp_) return;
    auto fresh = open_channel(true);
    // Asked again at the next lookup.
    if (!fresh) return;
    retire(std::move(resolver_));
    retire(std::move(plain_));
    resolver_ = std::move(*fresh);
    config_stamp_ = stamp;
  }

  // A channel that takes no new lookup: it ends once its queries have.
  void retire(std::unique_ptr<Resolver> resolver) {
    if (!resolver) return;
    if (resolver->busy()) {
      retiring_.push_back(std::move(resolver));
    } else {
      end_channel(std::move(resolver));
    }
  }

  // The channel without EDNS, made when first needed; null when it cannot be made (the lookups
  // that needed it fail then, and it is tried again for the next).
  Resolver* plain_channel() {
    if (!plain_) {
      auto made = open_channel(false);
      if (!made) return nullptr;
      plain_ = std::move(*made);
    }
    return plain_.get();
  }

  // Ends a channel. The library says when it closes a socket; should it not, no event of a socket
  // number it had could reach the channel after its end.
  void end_channel(std::unique_ptr<Resolver> resolver) {
    const Resolver* gone = resolver.get();
    resolver.reset();
    std::erase_if(resolver_sockets_, [gone](const auto& entry) { return entry.second == gone; });
  }

  // The resolver opens, watches and closes its own sockets; the loop only follows its wishes.
  static void socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    auto* resolver = static_cast<Resolver*>(data);
    ProbeLoop& loop = *resolver->loop;
    if (!readable && !writable) {
      loop.poller_.forget(fd);
      const auto found = loop.resolver_sockets_.find(fd);
      if (found != loop.resolver_sockets_.end() && found->second == resolver) loop.resolver_sockets_.erase(found);
      return;
    }
    loop.resolver_sockets_[fd] = resolver;
    (void)loop.poller_.watch(fd, resolver_tag | static_cast<std::uint64_t>(fd), readable != 0, writable != 0);
  }

  void resolver_ready(int fd, bool readable, bool writable) {
    const auto found = resolver_sockets_.find(fd);
    if (found == resolver_sockets_.end()) return;
    ares_process_fd(found->second->channel, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
  }

  // Sends `host`'s lookup for probe `id` on `resolver`.
  void look_up(Resolver& resolver, std::uint64_t id, std::string host) {
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    auto* tag = new QueryTag{&resolver, id, std::move(host), false, std::nullopt};
    if (resolver.edns) tag->listed = resolver.lookups.add(tag->host, tag->refused);
    // An answer given at once (from the hosts file) is timed when it is given.
    ares_getaddrinfo(resolver.channel, tag->host.c_str(), nullptr, &hints, &ProbeLoop::lookup_ended, tag);
  }

  static void lookup_ended(void* arg, int status, int, ares_addrinfo* result) {
    std::unique_ptr<QueryTag> tag(static_cast<QueryTag*>(arg));
    std::unique_ptr<ares_addrinfo, decltype(&ares_freeaddrinfo)> owned(result, &ares_freeaddrinfo);
    if (tag->listed) tag->resolver->lookups.remove(*tag->listed);
    ProbeLoop& loop = *tag->resolver->loop;
    // The resolver calls this as soon as it has read the answer that completes the lookup (or at
    // once, from the hosts file): the lookup's time ends now.
    LookupResult lookup{tag->id, Clock::now(), {}};
    if (status == ARES_SUCCESS && result != nullptr) {
      for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
        if (node->ai_addr == nullptr || node->ai_addrlen > sizeof(sockaddr_storage)) continue;
        if (node->ai_family != AF_INET && node->ai_family != AF_INET6) continue;
        sockaddr_storage address{};
        std::memcpy(&address, node->ai_addr, node->ai_addrlen);
        lookup.addresses.push_back(address);
      }
    }
    if (loop.stopping_) return;
    // A lookup whose own query the name server refused with EDNS (see edns_refusal.hpp) is
    // asked once more without it. Its time goes on from its first asking. The library reports the
    // status of the lookup's last query: when only one of its queries was refused (the A query,
    // say, while the AAAA query found no address), the refusal was marked as it came.
    const bool refused = status == ARES_EFORMERR || (tag->refused && lookup.addresses.empty());
    if (refused && tag->resolver->edns) {
      loop.unrefused_.push_back({tag->id, std::move(tag->host)});
      return;
    }
    loop.resolved_.push_back(std::move(lookup));
  }

  // New probes, taken in to wait for their turn (their deadlines run from now on). False when the
  // prober is stopping.
  bool take_arrivals() {
    std::vector<Arrival> arrivals;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->stopping) {
        stopping_ = true;
        return false;
      }
      arrivals.swap(core_->arrivals);
    }
    for (Arrival& arrival : arrivals) {
      Probe& probe = probes_[arrival.id];
      probe.id = arrival.id;
      probe.port = arrival.port;
      probe.deadline = arrival.deadline;
      probe.done = std::move(arrival.done);
      deadlines_.emplace(arrival.deadline, arrival.id);
      unstarted_.push_back({arrival.id, std::move(arrival.host)});
    }
    return true;
  }

  // This round's share of the waiting work: first the attempts of lookups that have ended (their
  // time runs no more), then new probes, in the order they came.
  void start_some() {
    std::size_t started = 0;
    for (; started < starts_per_round && !unrefused_.empty(); ++started) {
      Unstarted again = std::move(unrefused_.front());
      unrefused_.pop_front();
      const auto found = probes_.find(again.id);
      if (found == probes_.end() || found->second.done == nullptr) continue;
      follow_config_changes();
      Resolver* plain = plain_channel();
      if (plain == nullptr) {
        finish(found->second, std::nullopt);
        continue;
      }
      look_up(*plain, again.id, std::move(again.host));
    }
    for (; started < starts_per_round && !resolved_.empty(); ++started) {
      LookupResult lookup = std::move(resolved_.front());
      resolved_.pop_front();
      const auto found = probes_.find(lookup.id);
      if (found == probes_.end() || found->second.done == nullptr) continue;  // ended at its deadline
      Probe& probe = found->second;
      if (lookup.answered > probe.deadline) {
        finish(probe, std::nullopt);
        continue;
      }
      probe.spent += milliseconds_between(probe.step_start, lookup.answered);
      for (sockaddr_storage& address : lookup.addresses) {
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(probe.port);  // same place in v6
        probe.addresses.push_back(address);
      }
      try_next(probe);
    }
    for (; started < starts_per_round && !unstarted_.empty(); ++started) {
      Unstarted next = std::move(unstarted_.front());
      unstarted_.pop_front();
      const auto found = probes_.find(next.id);
      if (found == probes_.end() || found->second.done == nullptr) continue;
      Probe& probe = found->second;
      if (const auto address = numeric_address(next.host, probe.port)) {
        probe.addresses.push_back(*address);
        try_next(probe);
        continue;
      }
      follow_config_changes();
      probe.step_start = Clock::now();
      look_up(*resolver_, next.id, std::move(next.host));
    }
  }

  // Starts the next address's attempt, one after the other, until one is in flight, one connects
  // at once, or none is left.
  void try_next(Probe& probe) {
    while (probe.next < probe.addresses.size()) {
      const sockaddr_storage& address = probe.addresses[probe.next++];
      auto socket = open_socket(address.ss_family, SOCK_STREAM);
      if (!socket) continue;
      const int fd = socket->get();
      probe.step_start = Clock::now();
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), address_length(address)) == 0) {
        const auto now = Clock::now();
        socket->reset();
        probe.spent += milliseconds_between(probe.step_start, now);
        finish(probe, now > probe.deadline ? std::nullopt : std::optional<double>(probe.spent));
        return;
      }
      if (errno != EINPROGRESS) {
        // Refused at once: it counts, like any attempt before the one that succeeds.
        probe.spent += milliseconds_between(probe.step_start, Clock::now());
        continue;
      }
      if (!poller_.watch(fd, probe.id, false, true)) continue;
      probe.fd = socket->release();
      return;
    }
    finish(probe, std::nullopt);
  }

  void attempt_ended(std::uint64_t id, Clock::time_point at) {
    const auto found = probes_.find(id);
    if (found == probes_.end() || found->second.fd < 0) return;
    Probe& probe = found->second;
    int error = 0;
    socklen_t length = sizeof(error);
    const bool connected = getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    close_attempt(probe);
    probe.spent += milliseconds_between(probe.step_start, at);
    if (at > probe.deadline) {
      finish(probe, std::nullopt);
    } else if (connected) {
      finish(probe, probe.spent);
    } else {
      try_next(probe);
    }
  }

  // Ends the probes whose deadline has passed; the earliest deadlines come first, so this costs the
  // probes it ends (and those already ended), never a pass over every probe.
  void expire(Clock::time_point now) {
    while (!deadlines_.empty() && deadlines_.top().first <= now) {
      const std::uint64_t id = deadlines_.top().second;
      deadlines_.pop();
      const auto found = probes_.find(id);
      if (found != probes_.end()) finish(found->second, std::nullopt);
    }
  }

  // How long the poller may sleep: until the earliest deadline or a resolver's next timer; no limit
  // when neither is pending.
  std::optional<std::chrono::nanoseconds> wait_time() {
    std::optional<std::chrono::nanoseconds> left;
    while (!deadlines_.empty() && !probes_.contains(deadlines_.top().second)) deadlines_.pop();
    if (!deadlines_.empty()) left = std::max(Clock::duration::zero(), deadlines_.top().first - Clock::now());
    auto resolver_timer = [&left](const Resolver& resolver) {
      timeval resolver_left{};
      if (ares_timeout(resolver.channel, nullptr, &resolver_left) == nullptr) return;
      const std::chrono::nanoseconds timer =
          std::chrono::seconds(resolver_left.tv_sec) + std::chrono::microseconds(resolver_left.tv_usec);
      if (!left || timer < *left) left = timer;
    };
    resolver_timer(*resolver_);
    if (plain_) resolver_timer(*plain_);
    for (const auto& old : retiring_) resolver_timer(*old);
    return left;
  }

  // The socket leaves the poller's set before it closes: a child process started meanwhile holds a
  // copy that would go on reporting under this probe's id, and mark its next attempt as ended.
  void close_attempt(Probe& probe) {
    if (probe.fd < 0) return;
    poller_.forget(probe.fd);
    close(probe.fd);
    probe.fd = -1;
  }

  void finish(Probe& probe, std::optional<double> milliseconds) {
    close_attempt(probe);
    if (!probe.done) return;
    finished_.emplace_back(std::move(probe.done), milliseconds);
    probe.done = nullptr;
    ended_ids_.push_back(probe.id);
  }

  // Calls the callbacks of the probes that ended and forgets those probes. A lookup still out for
  // one of them is dropped when it ends.
  void answer_finished() {
    for (const std::uint64_t id : ended_ids_) probes_.erase(id);
    ended_ids_.clear();
    for (auto& [done, milliseconds] : finished_) {
      try {
        done(milliseconds);
      } catch (...) {
        // A callback's failure is its own; the other probes go on.
      }
    }
    finished_.clear();
  }

  std::shared_ptr<LatencyProber::Core> core_;
  SocketPoller& poller_;
  const std::chrono::milliseconds limit_;
  const std::string name_servers_;
  const std::string resolver_config_;
  ConfigStamp config_stamp_{};
  std::unique_ptr<Resolver> resolver_;               // takes every new lookup
  std::unique_ptr<Resolver> plain_;                  // without EDNS: lookups a server refused with it
  std::vector<std::unique_ptr<Resolver>> retiring_;  // older ones, until their queries end
  std::unordered_map<int, Resolver*> resolver_sockets_;
  bool stopping_ = false;
  std::deque<LookupResult> resolved_;  // lookups ended, their attempts not started yet
  std::deque<Unstarted> unstarted_;     // probes taken in, not started yet
  std::deque<Unstarted> unrefused_;     // lookups to ask again without EDNS
  std::unordered_map<std::uint64_t, Probe> probes_;
  std::vector<std::uint64_t> ended_ids_;
  using Deadline = std::pair<Clock::time_point, std::uint64_t>;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines_;
  std::vector<std::pair<LatencyAnswer, std::optional<double>>> finished_;
};

}  // namespace

LatencyProber::LatencyProber(LatencyProberOptions options)
    : core_(std::make_shared<Core>(options.limit, options.poller ? std::move(options.poller) : make_socket_poller())) {
  auto loop = std::make_unique<ProbeLoop>(core_, options);
  thread_ = std::thread([loop = std::move(loop)] { loop->run(); });
}

LatencyProber::~LatencyProber() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  core_->wake();
  thread_.join();
}

void LatencyProber::probe(std::string host, std::uint16_t port, LatencyAnswer done) {
  const auto deadline = Clock::now() + core_->limit;
  {
    std::lock_guard lock(core_->mutex);
    core_->arrivals.push_back(Arrival{++core_->next_id, std::move(host), port, deadline, std::move(done)});
  }
  core_->wake();
}

}  // namespace vessmark
