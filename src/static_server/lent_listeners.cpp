#include "static_server/lent_listeners.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "core/split.hpp"

namespace vessmark {
namespace {

std::mutex kept_mutex;
std::map<std::uint16_t, int> kept;  // port to descriptor; guarded by kept_mutex

// More names than a launcher ever lends: the rest of a longer list is not looked at.
constexpr int most_lent = 8;

bool option_is(int descriptor, int level, int name, int wanted) {
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(descriptor, level, name, &value, &size) == 0 && size == sizeof value && value == wanted;
}

}  // namespace

std::optional<std::uint16_t> loopback_listener_port(int descriptor) {
  if (descriptor < 0) return std::nullopt;
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0 || !S_ISSOCK(facts.st_mode)) return std::nullopt;
  if (!option_is(descriptor, SOL_SOCKET, SO_DOMAIN, AF_INET) ||
      !option_is(descriptor, SOL_SOCKET, SO_TYPE, SOCK_STREAM) ||
      !option_is(descriptor, SOL_SOCKET, SO_PROTOCOL, IPPROTO_TCP) ||
      !option_is(descriptor, SOL_SOCKET, SO_ACCEPTCONN, 1)) {
    return std::nullopt;
  }
  sockaddr_in own{};
  socklen_t size = sizeof own;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&own), &size) != 0 || size != sizeof own ||
      own.sin_family != AF_INET || own.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || own.sin_port == 0) {
    return std::nullopt;
  }
  return ntohs(own.sin_port);
}

void take_lent_listeners_from_environment(const char* variable) {
  const char* named = std::getenv(variable);
  if (named == nullptr) return;
  const std::string list(named);
  ::unsetenv(variable);
  std::lock_guard lock(kept_mutex);
  int count = 0;
  for (const std::string_view item : split_at(list, ',')) {
    if (count++ == most_lent) break;
    int descriptor = -1;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), descriptor);
    // Plain decimal numbers as the old launcher writes them; standard input, output and error are
    // never lent.
    if (error != std::errc() || end != item.data() + item.size() || item.front() == '0' || descriptor <= 2) continue;
    const auto port = loopback_listener_port(descriptor);
    if (!port || kept.contains(*port)) continue;
    if (std::ranges::any_of(kept, [descriptor](const auto& entry) { return entry.second == descriptor; })) continue;
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) != 0) continue;
    kept.emplace(*port, descriptor);
  }
}

std::optional<int> take_lent_listener(std::uint16_t port) {
  std::lock_guard lock(kept_mutex);
  auto found = kept.find(port);
  if (found == kept.end()) return std::nullopt;
  const int descriptor = found->second;
  kept.erase(found);
  // Still what it was when it was taken: nothing in this process reuses a kept number.
  if (loopback_listener_port(descriptor) != port) return std::nullopt;
  return descriptor;
}

std::vector<int> kept_lent_listeners() {
  std::lock_guard lock(kept_mutex);
  std::vector<int> descriptors;
  for (const auto& [_, descriptor] : kept) descriptors.push_back(descriptor);
  return descriptors;
}

void drop_lent_listeners() {
  std::lock_guard lock(kept_mutex);
  for (const auto& [_, descriptor] : kept) ::close(descriptor);
  kept.clear();
}

}  // namespace vessmark
