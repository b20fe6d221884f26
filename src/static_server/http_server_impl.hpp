#pragma once
// The inside of the embedded HTTP/1.1 server (http_server.hpp), shared by its loops
// (http_server.cpp) and its connections (http_connection.cpp).
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>  // before Asio, whose coroutine header uses std::exchange without it
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/os_error.hpp"
#include "static_server/connection_rules.hpp"
#include "static_server/connection_state.hpp"
#include "static_server/http_server.hpp"
#include "static_server/room_asks.hpp"

namespace vessmark {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

inline std::string error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return os_error_text(error.value());
  return error.message();
}

// A first-in first-out list that keeps its storage. A deque of requests this large allocates and
// frees a block every other request, with the queue's lock held.
template <typename T>
class Fifo {
 public:
  bool empty() const { return head_ == items_.size(); }
  void push(T item) { items_.push_back(std::move(item)); }
  // Not when empty.
  T pop() {
    T item = std::move(items_[head_++]);
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    } else if (head_ >= 64 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    return item;
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;  // the first item not yet taken
};

// The connections of one event loop, looked at by its sweeper. Touched on that loop's thread only.
struct Loop {
  net::io_context context{1};
  net::steady_timer sweeper{context};
  std::vector<std::weak_ptr<HttpConnection>> connections;
};

struct HttpServer::Impl {
  // Every open connection, for the cap. A connection adds itself when it is made and removes
  // itself when it is destroyed (which may happen as the loops go), so this outlives them; the
  // accepting loop looks for the oldest idle one under the lock.
  mutable std::mutex registry_mutex;
  std::list<HttpConnection*> registry;  // guarded by registry_mutex
  // With registry_mutex: a connection has resolved its request to an answer, closes or has ended,
  // for a pause that waits for them, or a server on its way out that waits for its answers.
  std::condition_variable settled;
  // The decisions' figures, from the options.
  ConnectionLimits limits;
  LeastPace pace;
  CapRules cap_rules;
  PauseRules pause_rules;
  // The connections' records at the cap, and which connection each is; the accepting loop only,
  // under registry_mutex.
  std::vector<ConnectionFacts> room_facts;
  std::vector<HttpConnection*> room_connections;
  std::size_t most_open = 0;            // guarded by registry_mutex
  // The most open at once since the memory a crowd used last went back (crowd_memory.hpp).
  std::size_t most_since_given_back = 0;  // guarded by registry_mutex
  // Counted on the accepting loop, read anywhere.
  std::atomic<std::uint64_t> accepts{0};
  std::atomic<std::uint64_t> wakeups{0};
  std::atomic<std::uint64_t> evictions{0};
  std::atomic<std::uint64_t> lagging_heads_closed{0};
  std::atomic<std::uint64_t> slow_bodies_cut{0};
  std::atomic<std::uint64_t> slow_answers_cut{0};

  // A newcomer waits in the listener's queue for room (the cap is reached, or the process has no
  // descriptor left) and the accepting loop waits for whatever may give it: a connection that ends,
  // one that turns idle, an eviction declined. Each of those asks the loop to look again.
  std::atomic<bool> room_wanted{false};
  std::atomic<bool> look_again_posted{false};
  // Who was asked to close to make room and what answered each ask, and the connections ended.
  RoomAsks room_asks;

  // One event loop per server thread, each running alone, so a connection's handlers never need a
  // strand and the loops never contend for one reactor. First: destroyed last, after everything
  // that refers to them.
  std::vector<std::unique_ptr<Loop>> loops;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::size_t next_loop = 0;  // used by the accepting loop only
  // While the listener is lent to a launcher that replaces this one, this process accepts nothing
  // on it. Changed on the accepting loop; read anywhere.
  std::atomic<bool> paused{false};
  // When the last pause began (ticks of Clock); set before `paused`.
  std::atomic<std::int64_t> pause_began{0};
  bool accept_pending = false;  // an accept is under way; the accepting loop only
  bool retry_pending = false;   // a timer will try again; the accepting loop only
  bool grace_pending = false;   // a timer looks again when a lagging head's grace ends; the accepting loop only
  std::chrono::milliseconds sweep_every{};  // from the options (HttpServer::unbound)
  int listener_fd = -1;         // set before the server's threads start, never changed after
  HttpServerOptions options;
  std::size_t max_connections = 0;

  std::mutex mutex;
  std::condition_variable wake;
  Fifo<PendingRequest> queue;        // guarded by mutex
  int listener_failures = 0;         // guarded by mutex
  bool stopped = false;              // guarded by mutex
  // Workers that sleep on `wake` for a request; guarded by mutex. A request wakes one of them only
  // when one sleeps: a futex call per request costs nothing when every worker is busy.
  int sleepers = 0;

  void enqueue(PendingRequest request) {
    bool wake_one = false;
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      queue.push(std::move(request));
      wake_one = sleepers > 0;
    }
    if (wake_one) wake.notify_one();
  }

  // Waits for the next connections on the accepting loop, then takes them.
  void accept();
  void take_connections();
  void listener_failed();
  void sweep(Loop& loop);
  // On the accepting loop, when a newcomer waits and finds no room (`for_descriptors`: accepting
  // failed for want of descriptors): asks as many connections to close as newcomers wait beyond
  // those that connections asked already make room for (choose_room), and takes the newcomers as
  // they close. `ended_before` is the count of ended connections from before the room was found
  // wanting.
  void wait_for_room(std::uint64_t ended_before, bool for_descriptors);
  void retry_later();
  // On the accepting loop: looks for room again once the head that has lagged longest is past its
  // grace, `wait` from now.
  void look_again_after(Clock::duration wait);
  // Any thread: what may give a waiting newcomer room.
  void look_again();
  // Any thread, as a connection goes: it answers the asks it holds, and its room is free.
  void connection_ended(ConnectionState& connection) {
    room_asks.ended(connection);
    look_again();
  }
  // Any thread: a connection changed so that the cap may choose otherwise: it turned idle, an
  // answer was found slow, or one that might have made room once past its grace has its whole
  // head now and never will.
  void room_changed() {
    if (room_wanted.load(std::memory_order_seq_cst)) look_again();
  }
  // On the connection's loop: a connection asked to make room stays.
  void eviction_declined(ConnectionState& connection) {
    room_asks.declined(connection);
    look_again();
  }
  // The caller's thread, once the server is paused: has every connection do what the pause asks of
  // it, again as their grace ends, and waits until none holds a request not resolved to an answer
  // (bounded by the settle limit, when what is left is cut off).
  void settle_connections();
  // Any thread: a connection's change that a pause may wait for (an answer resolved, a close).
  void pause_progress() {
    if (!paused.load(std::memory_order_seq_cst)) return;
    { std::lock_guard lock(registry_mutex); }
    settled.notify_all();
  }
  // On the accepting loop: a connection waits in the listener's queue.
  bool newcomer_waits() const {
    pollfd listener{acceptor->native_handle(), POLLIN, 0};
    return ::poll(&listener, 1, 0) > 0 && (listener.revents & POLLIN) != 0;
  }
  bool has_room() const {
    std::lock_guard lock(registry_mutex);
    return registry.size() < max_connections;
  }
};

}  // namespace vessmark
