#include "commands/world_latency.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/thread_name.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

// The epoll tag of the wake-up event; probe ids start at 1; a resolver socket carries this bit.
constexpr std::uint64_t wake_tag = 0;
constexpr std::uint64_t resolver_tag = std::uint64_t{1} << 63;
// A reading ends when the loop wakes for its answer, so the loop keeps each round short: it takes at
// most this many ready events from the kernel, and starts at most `starts_per_round` lookups and
// attempts, leaving the rest for the next round, which comes at once. A flood of new probes then
// costs a probe in flight a round's delay at most, not the flood's.
constexpr int events_per_round = 512;
constexpr std::size_t starts_per_round = 32;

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

void library_init_once() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  if (status != ARES_SUCCESS) throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
}

}  // namespace

// What probe() and the prober thread share.
struct LatencyProber::Core {
  explicit Core(std::chrono::milliseconds limit) : limit(limit), wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~Core() { close(wake_fd); }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void wake() const {
    const std::uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }

  const std::chrono::milliseconds limit;
  const int wake_fd;
  std::mutex mutex;  // guards everything below
  bool stopping = false;
  std::uint64_t next_id = 0;
  std::vector<Arrival> arrivals;  // probes asked for, not yet taken by the prober thread
};

namespace {

// The prober thread's own state: the epoll set, the resolver channel and every probe in flight.
class ProbeLoop {
 public:
  ProbeLoop(std::shared_ptr<LatencyProber::Core> core, const LatencyProberOptions& options)
      : core_(std::move(core)), options_(options), epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_fd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = wake_tag;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, core_->wake_fd, &wake) != 0) {
      const int error = errno;
      close(epoll_fd_);
      throw std::system_error(error, std::generic_category(), "epoll_ctl");
    }
    try {
      config_stamp_ = config_stamp();
      channel_ = open_channel();
    } catch (...) {
      close(epoll_fd_);
      throw;
    }
  }

  ~ProbeLoop() {
    // Ends every query still out; their callbacks run now and find nothing to keep.
    stopping_ = true;
    ares_destroy(channel_);
    for (auto& [id, probe] : probes_) {
      if (probe.fd >= 0) close(probe.fd);
    }
    close(epoll_fd_);
  }

  ProbeLoop(const ProbeLoop&) = delete;
  ProbeLoop& operator=(const ProbeLoop&) = delete;

  void run() {
    name_this_thread("world-probes");
    std::vector<epoll_event> events(events_per_round);
    for (;;) {
      timespec timeout{};
      const bool more_to_start = !resolved_.empty() || !unstarted_.empty();
      const timespec* wait = more_to_start ? &timeout : wait_time(timeout);
      const int ready = epoll_pwait2(epoll_fd_, events.data(), events_per_round, wait, nullptr);
      // Every connection attempt that this round finds ended had ended by now: the time stands for
      // all of them, taken before any is handled, so the handling of one is not counted against
      // the next. (A lookup's answer is timed as the resolver reads it.)
      const auto woke = Clock::now();
      if (ready < 0 && errno != EINTR) {
        // Nothing sensible is left to wait on: end every probe now rather than spin.
        for (auto& [id, probe] : probes_) finish(probe, std::nullopt);
      }
      bool woken = false;
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == wake_tag) {
          woken = true;
        } else if ((tag & resolver_tag) != 0) {
          const auto fd = static_cast<ares_socket_t>(tag & ~resolver_tag);
          const bool readable = (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
          const bool writable = (events[i].events & EPOLLOUT) != 0;
          ares_process_fd(channel_, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
        } else {
          attempt_ended(tag, woke);
        }
      }
      if (woken && !take_arrivals()) return;
      // The resolver's own timers: a query to send again, or one given up.
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      expire(Clock::now());
      start_some();
      answer_finished();
    }
  }

 private:
  // A resolver channel, reading the resolver configuration as it is now.
  ares_channel open_channel() {
    const LatencyProberOptions& options = options_;
    library_init_once();
    ares_options settings{};
    int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_RCVBUF;
    // The answers of hundreds of lookups sent together arrive together: room for them, as far as the
    // system allows, so none is dropped and sent again.
    settings.socket_receive_buffer_size = 1 << 20;
    settings.sock_state_cb = &ProbeLoop::socket_state;
    settings.sock_state_cb_data = this;
    // A query unanswered after half the limit is sent once more (to the next server when there are
    // several); past the limit nobody waits for it, and the resolver gives it up soon after.
    settings.timeout = static_cast<int>(std::max<std::int64_t>(options.limit.count() / 2, 1));
    settings.tries = 2;
    std::array<char, 2> dns_only{'b', '\0'};
    if (!options.resolver_config.empty()) {
      settings.resolvconf_path = const_cast<char*>(options.resolver_config.c_str());
      mask |= ARES_OPT_RESOLVCONF;
    }
    if (!options.name_servers.empty()) {
      // Only the given servers: no hosts file.
      settings.lookups = dns_only.data();
      mask |= ARES_OPT_LOOKUPS;
    }
    ares_channel channel = nullptr;
    int status = ares_init_options(&channel, &settings, mask);
    if (status != ARES_SUCCESS) throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
    if (!options.name_servers.empty()) {
      status = ares_set_servers_ports_csv(channel, options.name_servers.c_str());
      if (status != ARES_SUCCESS) {
        ares_destroy(channel);
        throw std::runtime_error(std::string("c-ares name servers: ") + ares_strerror(status));
      }
    }
    return channel;
  }

  // What tells a changed resolver configuration file: a new file renamed over it, or one written in
  // place.
  using ConfigStamp = std::array<std::int64_t, 6>;
  ConfigStamp config_stamp() const {
    struct stat info {};
    const std::string& path = options_.resolver_config.empty() ? system_resolver_config : options_.resolver_config;
    if (stat(path.c_str(), &info) != 0) return {};
    return {static_cast<std::int64_t>(info.st_dev), static_cast<std::int64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_nsec};
  }

  // The system's resolver reads its configuration again when it changes (a new network brings new
  // name servers); the resolver channel reads it once. So a lookup that finds the channel idle
  // (no query out, none to be lost) and the file changed starts a new channel first. When the new
  // one cannot be made, the old one goes on.
  void follow_config_changes() {
    timeval ignored{};
    if (ares_timeout(channel_, nullptr, &ignored) != nullptr) return;
    const ConfigStamp stamp = config_stamp();
    if (stamp == config_stamp_) return;
    try {
      ares_channel fresh = open_channel();
      ares_destroy(channel_);
      channel_ = fresh;
      config_stamp_ = stamp;
    } catch (const std::exception&) {
      // Asked again at the next idle lookup.
    }
  }

  // The resolver opens, watches and closes its own sockets; the loop only follows its wishes.
  static void socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    auto* loop = static_cast<ProbeLoop*>(data);
    if (!readable && !writable) {
      (void)epoll_ctl(loop->epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
      return;
    }
    epoll_event event{};
    event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    event.data.u64 = resolver_tag | static_cast<std::uint64_t>(fd);
    if (epoll_ctl(loop->epoll_fd_, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT) {
      (void)epoll_ctl(loop->epoll_fd_, EPOLL_CTL_ADD, fd, &event);
    }
  }

  struct QueryTag {
    ProbeLoop* loop;
    std::uint64_t id;
  };

  static void lookup_ended(void* arg, int status, int, ares_addrinfo* result) {
    std::unique_ptr<QueryTag> tag(static_cast<QueryTag*>(arg));
    std::unique_ptr<ares_addrinfo, decltype(&ares_freeaddrinfo)> owned(result, &ares_freeaddrinfo);
    ProbeLoop& loop = *tag->loop;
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
    if (!loop.stopping_) loop.resolved_.push_back(std::move(lookup));
  }

  // New probes, taken in to wait for their turn (their deadlines run from now on). False when the
  // prober is stopping.
  bool take_arrivals() {
    std::uint64_t count = 0;
    (void)!read(core_->wake_fd, &count, sizeof count);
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
      ares_addrinfo_hints hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      probe.step_start = Clock::now();
      // An answer given at once (from the hosts file) is timed when it is given.
      ares_getaddrinfo(channel_, next.host.c_str(), nullptr, &hints, &ProbeLoop::lookup_ended,
                       new QueryTag{this, next.id});
    }
  }

  // Starts the next address's attempt, one after the other, until one is in flight, one connects
  // at once, or none is left.
  void try_next(Probe& probe) {
    while (probe.next < probe.addresses.size()) {
      const sockaddr_storage& address = probe.addresses[probe.next++];
      const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      probe.step_start = Clock::now();
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), address_length(address)) == 0) {
        const auto now = Clock::now();
        close(fd);
        probe.spent += milliseconds_between(probe.step_start, now);
        finish(probe, now > probe.deadline ? std::nullopt : std::optional<double>(probe.spent));
        return;
      }
      if (errno != EINPROGRESS) {
        // Refused at once: it counts, like any attempt before the one that succeeds.
        probe.spent += milliseconds_between(probe.step_start, Clock::now());
        close(fd);
        continue;
      }
      epoll_event event{};
      event.events = EPOLLOUT;
      event.data.u64 = probe.id;
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        close(fd);
        continue;
      }
      probe.fd = fd;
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
    close(probe.fd);  // leaves the epoll set with it
    probe.fd = -1;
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

  // How long epoll may sleep: until the earliest deadline or the resolver's next timer; forever
  // when neither is pending.
  timespec* wait_time(timespec& timeout) {
    std::optional<Clock::duration> left;
    while (!deadlines_.empty() && !probes_.contains(deadlines_.top().second)) deadlines_.pop();
    if (!deadlines_.empty()) left = std::max(Clock::duration::zero(), deadlines_.top().first - Clock::now());
    timeval resolver_left{};
    if (ares_timeout(channel_, nullptr, &resolver_left) != nullptr) {
      const auto resolver =
          std::chrono::seconds(resolver_left.tv_sec) + std::chrono::microseconds(resolver_left.tv_usec);
      if (!left || resolver < *left) left = std::chrono::duration_cast<Clock::duration>(resolver);
    }
    if (!left) return nullptr;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(*left).count();
    timeout = {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    return &timeout;
  }

  void finish(Probe& probe, std::optional<double> milliseconds) {
    if (probe.fd >= 0) close(probe.fd);
    probe.fd = -1;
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
  const LatencyProberOptions options_;
  const int epoll_fd_;
  ares_channel channel_ = nullptr;
  ConfigStamp config_stamp_{};
  bool stopping_ = false;
  std::deque<LookupResult> resolved_;  // lookups ended, their attempts not started yet
  std::deque<Unstarted> unstarted_;     // probes taken in, not started yet
  std::unordered_map<std::uint64_t, Probe> probes_;
  std::vector<std::uint64_t> ended_ids_;
  using Deadline = std::pair<Clock::time_point, std::uint64_t>;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines_;
  std::vector<std::pair<LatencyAnswer, std::optional<double>>> finished_;
};

}  // namespace

LatencyProber::LatencyProber(LatencyProberOptions options) : core_(std::make_shared<Core>(options.limit)) {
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

std::string write_latency_json(std::optional<double> milliseconds) {
  if (!milliseconds) return "null";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), *milliseconds);
  if (error != std::errc()) return "null";
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace vessmark
