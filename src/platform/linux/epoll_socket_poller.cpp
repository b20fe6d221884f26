/*
 * Implements the poller with one epoll set that holds each watched socket under the caller's tag,
 * plus an eventfd registered under an all-ones tag. wake adds to the eventfd's counter, which ends
 * a pending wait; wait drains that counter and leaves it out of its results. wait reuses an event
 * buffer sized to the caller's span. It waits to the nanosecond through epoll_pwait2, or in whole
 * milliseconds once that call has been refused.
 */
#include "platform/linux/epoll_socket_poller.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "core/os_error.hpp"

namespace vessmark {
namespace {

// The tag of the wake-up event, never reported (callers leave it free).
constexpr std::uint64_t wake_tag = ~std::uint64_t{0};

}  // namespace

std::unique_ptr<SocketPoller> make_socket_poller() { return std::make_unique<EpollSocketPoller>(); }

EpollSocketPoller::EpollSocketPoller()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  if (!wake_) throw std::system_error(errno, std::generic_category(), "eventfd");
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = wake_tag;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wake) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
}

Status EpollSocketPoller::watch(int socket, std::uint64_t tag, bool readable, bool writable) {
  epoll_event event{};
  event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
  event.data.u64 = tag;
  // Trying to modify first lets the same call both re-arm a watched socket and add a new one,
  // which fails with ENOENT.
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, socket, &event) == 0) return {};
  if (errno == ENOENT && epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket, &event) == 0) return {};
  return std::unexpected(os_error_text(errno));
}

// Errors are ignored, such as for a socket that was never watched.
void EpollSocketPoller::forget(int socket) { (void)epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, socket, nullptr); }

int EpollSocketPoller::wait_for_events(int capacity, std::optional<std::chrono::nanoseconds> timeout) {
  if (!pwait2_refused_) {
    timespec until{};
    if (timeout) {
      // A negative timeout is clamped to zero, which polls without blocking; 1.5 s becomes {1,
      // 500000000}.
      const auto nanoseconds = std::max<std::int64_t>(timeout->count(), 0);
      until = {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    }
    const int count = epoll_pwait2(epoll_.get(), events_.data(), capacity, timeout ? &until : nullptr, nullptr);
    // Only ENOSYS and EPERM mark the call as refused and fall through to epoll_wait in this same
    // call. Any other error, EINTR included, goes back to wait.
    if (count >= 0 || (errno != ENOSYS && errno != EPERM)) return count;
    pwait2_refused_ = true;
  }
  int milliseconds = -1;
  if (timeout) {
    // Rounded up: a wait that ended just before its deadline would only be followed by another.
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(std::max(*timeout, std::chrono::nanoseconds{0}));
    // For example, 1.2 ms waits 2 ms; a very long timeout is capped at INT_MAX milliseconds.
    milliseconds = static_cast<int>(std::min<std::int64_t>(rounded.count(), INT_MAX));
  }
  return epoll_wait(epoll_.get(), events_.data(), capacity, milliseconds);
}

Result<std::size_t> EpollSocketPoller::wait(std::span<Ready> ready, std::optional<std::chrono::nanoseconds> timeout) {
  // At least 1, because epoll refuses a zero event count; with an empty span, ready events are
  // read and then dropped.
  const int capacity = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(ready.size(), 1), INT_MAX));
  if (events_.size() < static_cast<std::size_t>(capacity)) events_.resize(static_cast<std::size_t>(capacity));
  const int count = wait_for_events(capacity, timeout);
  if (count < 0) {
    // An interrupted wait reports no sockets rather than an error, so the caller simply waits
    // again.
    if (errno == EINTR) return 0;
    return std::unexpected(os_error_text(errno));
  }
  std::size_t written = 0;
  for (int i = 0; i < count; ++i) {
    const epoll_event& event = events_[static_cast<std::size_t>(i)];
    if (event.data.u64 == wake_tag) {
      std::uint64_t wakes = 0;
      (void)!read(wake_.get(), &wakes, sizeof wakes);
      continue;
    }
    // Events beyond the span are dropped. Without edge triggering, epoll reports them again on the
    // next wait.
    if (written == ready.size()) break;
    ready[written++] =
        Ready{event.data.u64, (event.events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0, (event.events & EPOLLOUT) != 0};
  }
  return written;
}

void EpollSocketPoller::wake() {
  // A failed write is ignored; it can only fail when the counter is already high enough to wake
  // the wait.
  const std::uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

}  // namespace vessmark
