#include "commands/world_latency.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/thread_name.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

// How long an idle lookup thread waits for more work before it ends.
constexpr std::chrono::seconds lookup_idle_time{10};

bool is_ip_address(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Starts a non-blocking connection to one numeric address. The socket, or -1 when the attempt
// failed at once; `connected` tells whether it was made at once (possible on loopback).
int start_connect(const std::string& address, std::uint16_t port, bool& connected) {
  connected = false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return -1;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> info(found, &freeaddrinfo);
  const int fd = socket(info->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, info->ai_addr, info->ai_addrlen) == 0) {
    connected = true;
    return fd;
  }
  if (errno == EINPROGRESS) return fd;
  close(fd);
  return -1;
}

struct LookupJob {
  std::uint64_t id;
  std::string host;
  std::uint16_t port;
  Clock::time_point deadline;
};

struct Lookup {
  std::uint64_t id;
  std::vector<std::string> addresses;
};

struct Arrival {
  std::uint64_t id;
  std::string host;
  std::uint16_t port;
  Clock::time_point start;
  LatencyAnswer done;
};

// One probe in flight, owned by the prober thread.
struct Probe {
  std::uint16_t port = 0;
  Clock::time_point start;
  Clock::time_point deadline;
  std::vector<std::string> addresses;
  std::size_t next = 0;  // the address to try after the current one
  int fd = -1;           // the attempt in flight, or -1 (looking up, or between attempts)
  LatencyAnswer done;
};

}  // namespace

// What the prober thread and the lookup threads share. Lookup threads hold it too, so that a
// lookup that outlives the prober still has somewhere to put its (unwanted) result.
struct LatencyProber::Core {
  Core(HostResolver resolver, LatencyProberOptions options)
      : resolver(std::move(resolver)), options(options), wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~Core() { close(wake_fd); }

  void wake() const {
    const std::uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }

  // Queues a lookup and starts a lookup thread when every running one is busy and the cap allows.
  // When no thread can be had, the job waits; its probe ends at its deadline all the same.
  void look_up(LookupJob job, const std::shared_ptr<Core>& self) {
    std::lock_guard lock(mutex);
    // Jobs whose probes have ended are of no use to anyone; without a thread to skip them they
    // would pile up here.
    const auto now = Clock::now();
    std::erase_if(lookups, [now](const LookupJob& waiting) { return now >= waiting.deadline; });
    lookups.push_back(std::move(job));
    if (lookups.size() > idle_lookup_threads && lookup_threads < options.lookup_threads) {
      try {
        std::thread([self] { self->run_lookups(); }).detach();
        ++lookup_threads;
        ++idle_lookup_threads;
      } catch (const std::system_error&) {
        // Left queued for a thread that is running or starts later.
      }
    }
    lookup_wake.notify_one();
  }

  void run_lookups() {
    name_this_thread("world-lookup");
    std::unique_lock lock(mutex);
    for (;;) {
      if (!lookup_wake.wait_for(lock, lookup_idle_time, [this] { return !lookups.empty() || stopping; }) ||
          stopping) {
        --lookup_threads;
        --idle_lookup_threads;
        return;
      }
      LookupJob job = std::move(lookups.front());
      lookups.pop_front();
      // Its probe has ended (or is about to): the lookup would only be thrown away.
      if (Clock::now() >= job.deadline) continue;
      --idle_lookup_threads;
      lock.unlock();
      std::vector<std::string> addresses;
      try {
        addresses = resolver(job.host, job.port);
      } catch (...) {
        addresses.clear();
      }
      lock.lock();
      ++idle_lookup_threads;
      if (!stopping) {
        resolved.push_back({job.id, std::move(addresses)});
        wake();
      }
    }
  }

  const HostResolver resolver;
  const LatencyProberOptions options;
  const int wake_fd;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable lookup_wake;
  bool stopping = false;
  std::uint64_t next_id = 0;
  std::vector<Arrival> arrivals;  // probes asked for, not yet taken by the prober thread
  std::vector<Lookup> resolved;   // lookups done, not yet taken by the prober thread
  std::deque<LookupJob> lookups;  // waiting for a lookup thread
  std::size_t lookup_threads = 0;
  std::size_t idle_lookup_threads = 0;
};

namespace {

// The prober thread's own state: every probe in flight, by id.
class ProbeLoop {
 public:
  explicit ProbeLoop(std::shared_ptr<LatencyProber::Core> core) : core_(std::move(core)) {}

  ~ProbeLoop() {
    for (auto& [id, probe] : probes_) {
      if (probe.fd >= 0) close(probe.fd);
    }
  }

  void run() {
    name_this_thread("world-probes");
    std::vector<pollfd> watched;
    std::vector<std::uint64_t> watched_ids;
    for (;;) {
      watched.assign(1, pollfd{core_->wake_fd, POLLIN, 0});
      watched_ids.assign(1, 0);
      std::optional<Clock::time_point> first_deadline;
      for (const auto& [id, probe] : probes_) {
        if (probe.fd >= 0) {
          watched.push_back(pollfd{probe.fd, POLLOUT, 0});
          watched_ids.push_back(id);
        }
        if (!first_deadline || probe.deadline < *first_deadline) first_deadline = probe.deadline;
      }
      timespec timeout{};
      timespec* wait = nullptr;
      if (first_deadline) {
        const auto left = std::max(std::chrono::nanoseconds(0),
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(*first_deadline - Clock::now()));
        timeout = {static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
        wait = &timeout;
      }
      const int ready = ppoll(watched.data(), watched.size(), wait, nullptr);
      if (ready < 0 && errno != EINTR) {
        // Nothing sensible is left to wait on: end every probe now rather than spin.
        for (auto& [id, probe] : probes_) finish(probe, std::nullopt);
      }
      if (ready > 0) {
        for (std::size_t i = 1; i < watched.size(); ++i) {
          if (watched[i].revents != 0) attempt_ended(watched_ids[i]);
        }
      }
      if (!take_news()) return;
      expire();
      answer_finished();
    }
  }

 private:
  // New probes and finished lookups. False when the prober is stopping.
  bool take_news() {
    std::uint64_t count = 0;
    (void)!read(core_->wake_fd, &count, sizeof count);
    std::vector<Arrival> arrivals;
    std::vector<Lookup> resolved;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->stopping) return false;
      arrivals.swap(core_->arrivals);
      resolved.swap(core_->resolved);
    }
    for (Arrival& arrival : arrivals) {
      Probe& probe = probes_[arrival.id];
      probe.port = arrival.port;
      probe.start = arrival.start;
      probe.deadline = arrival.start + core_->options.limit;
      probe.done = std::move(arrival.done);
      if (is_ip_address(arrival.host)) {
        probe.addresses.push_back(std::move(arrival.host));
        try_next(probe);
      } else {
        core_->look_up(LookupJob{arrival.id, std::move(arrival.host), arrival.port, probe.deadline}, core_);
      }
    }
    for (Lookup& lookup : resolved) {
      const auto found = probes_.find(lookup.id);
      if (found == probes_.end() || found->second.done == nullptr) continue;  // ended at its deadline
      found->second.addresses = std::move(lookup.addresses);
      try_next(found->second);
    }
    return true;
  }

  // Starts the next address's attempt, one after the other, until one is in flight, one connects
  // at once, or none is left.
  void try_next(Probe& probe) {
    while (probe.next < probe.addresses.size() && Clock::now() < probe.deadline) {
      bool connected = false;
      const int fd = start_connect(probe.addresses[probe.next++], probe.port, connected);
      if (fd < 0) continue;
      if (connected) {
        close(fd);
        finish(probe, elapsed(probe));
        return;
      }
      probe.fd = fd;
      return;
    }
    finish(probe, std::nullopt);
  }

  void attempt_ended(std::uint64_t id) {
    const auto found = probes_.find(id);
    if (found == probes_.end() || found->second.fd < 0) return;
    Probe& probe = found->second;
    int error = 0;
    socklen_t length = sizeof(error);
    const bool connected = getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    close(probe.fd);
    probe.fd = -1;
    if (connected) {
      finish(probe, elapsed(probe));
    } else {
      try_next(probe);
    }
  }

  void expire() {
    const auto now = Clock::now();
    for (auto& [id, probe] : probes_) {
      if (probe.done && now >= probe.deadline) finish(probe, std::nullopt);
    }
  }

  std::optional<double> elapsed(const Probe& probe) const {
    const auto now = Clock::now();
    if (now > probe.deadline) return std::nullopt;
    return std::max(std::chrono::duration<double, std::milli>(now - probe.start).count(), 0.0);
  }

  void finish(Probe& probe, std::optional<double> milliseconds) {
    if (probe.fd >= 0) close(probe.fd);
    probe.fd = -1;
    if (probe.done) finished_.emplace_back(std::move(probe.done), milliseconds);
    probe.done = nullptr;
  }

  // Calls the callbacks of the probes that ended and forgets those probes. A probe still waiting
  // for its lookup leaves its job behind; the lookup thread skips it once its deadline is past.
  void answer_finished() {
    std::erase_if(probes_, [](const auto& entry) { return entry.second.done == nullptr; });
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
  std::map<std::uint64_t, Probe> probes_;
  std::vector<std::pair<LatencyAnswer, std::optional<double>>> finished_;
};

}  // namespace

LatencyProber::LatencyProber(HostResolver resolver, LatencyProberOptions options)
    : core_(std::make_shared<Core>(std::move(resolver), options)) {
  thread_ = std::thread([core = core_] { ProbeLoop(core).run(); });
}

LatencyProber::~LatencyProber() {
  std::vector<Arrival> dropped;
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    dropped.swap(core_->arrivals);
  }
  core_->lookup_wake.notify_all();
  core_->wake();
  thread_.join();
}

void LatencyProber::probe(std::string host, std::uint16_t port, LatencyAnswer done) {
  const auto start = Clock::now();
  {
    std::lock_guard lock(core_->mutex);
    core_->arrivals.push_back(Arrival{++core_->next_id, std::move(host), port, start, std::move(done)});
  }
  core_->wake();
}

std::size_t LatencyProber::lookup_thread_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->lookup_threads;
}

std::vector<std::string> resolve_host_addresses(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  std::vector<std::string> addresses;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) == 0) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return addresses;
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
