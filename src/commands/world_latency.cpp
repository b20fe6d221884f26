#include "commands/world_latency.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

bool is_ip_address(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Runs the resolver on a thread of its own and waits for it until the deadline. A lookup that is
// still running then is left to finish by itself; its result is dropped.
std::optional<std::vector<std::string>> resolve_until(const std::string& host, std::uint16_t port,
                                                      const HostResolver& resolver, Clock::time_point deadline) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::vector<std::string>> addresses;
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, resolver, host, port] {
      std::vector<std::string> addresses;
      try {
        addresses = resolver(host, port);
      } catch (...) {
        addresses.clear();
      }
      std::lock_guard lock(lookup->mutex);
      lookup->addresses = std::move(addresses);
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->addresses.has_value(); })) return std::nullopt;
  return std::move(lookup->addresses);
}

// Opens a TCP connection to one numeric address and closes it again; true when it was made before
// the deadline.
bool connect_before(const std::string& address, std::uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> info(found, &freeaddrinfo);

  const int fd = socket(info->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (connect(fd, info->ai_addr, info->ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
      const int ready = ppoll(&waiting, 1, &timeout, nullptr);
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof(error);
        connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
      break;
    }
  }
  close(fd);
  return connected && Clock::now() <= deadline;
}

}  // namespace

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

std::optional<double> measure_world_latency(const std::string& host, std::uint16_t port, const HostResolver& resolver,
                                            std::chrono::milliseconds limit) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + limit;

  std::vector<std::string> addresses;
  if (is_ip_address(host)) {
    addresses.push_back(host);
  } else {
    auto resolved = resolve_until(host, port, resolver, deadline);
    if (!resolved) return std::nullopt;
    addresses = std::move(*resolved);
  }
  // One attempt after the other, never in parallel: a refusal costs its time and the next begins.
  for (const auto& address : addresses) {
    if (Clock::now() >= deadline) return std::nullopt;
    if (connect_before(address, port, deadline)) {
      const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      return std::max(elapsed, 0.0);
    }
  }
  return std::nullopt;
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
