#include "static_server/http_server.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "core/file_descriptor.hpp"
#include "core/thread_name.hpp"
#include "platform/handle_handover.hpp"
#include "platform/sockets.hpp"
#include "static_server/http_connection.hpp"
#include "static_server/http_server_impl.hpp"

namespace vessmark {

namespace {

constexpr auto sweep_period = std::chrono::milliseconds(500);
// The sweep comes more often when a limit is short (tests shorten them), so that each limit is met
// within a quarter of itself.
constexpr auto shortest_sweep_period = std::chrono::milliseconds(10);
// Connections taken from the listener at most per wakeup of the accepting loop.
constexpr int accepts_per_wait = 16;
// How soon the accepting loop tries again when the system is short of memory, or of descriptors
// that no connection of this server holds.
constexpr auto shortage_retry = std::chrono::milliseconds(50);
// After a pause has cut off what was left unresolved, the cuts run on the loops between two handlers.
constexpr auto pause_cut_wait = std::chrono::seconds(1);
// How soon a pause looks again at a connection it left to finish that has not changed.
constexpr auto pause_look_at_least = std::chrono::milliseconds(10);

}  // namespace

void HttpServer::Impl::wait_for_room(std::uint64_t ended_before, bool for_descriptors) {
  room_wanted.store(true, std::memory_order_seq_cst);
  // A connection that ended since the room was found wanting gave it already.
  if (room_asks.ends() != ended_before) return look_again();
  // One at least waits; a system that does not tell how many more has them come one at a time.
  const std::size_t waiting = std::max<std::size_t>(connections_waiting(acceptor->native_handle()).value_or(1), 1);
  const std::size_t wanted = room_asks.still_to_ask(waiting);
  if (wanted == 0) return;
  std::vector<std::shared_ptr<HttpConnection>> victims;
  bool none_open = false;
  RoomChoice choice;
  {
    std::lock_guard lock(registry_mutex);
    room_facts.clear();
    room_connections.clear();
    for (HttpConnection* connection : registry) {
      room_facts.push_back(connection->facts());
      room_connections.push_back(connection);
    }
    choice = choose_room(room_facts, wanted, Clock::now(), cap_rules);
    for (const std::size_t place : choice.victims) {
      // One whose last reference is going away right now is on its way out anyway, and its end
      // makes the room. The reference taken here may become the last one, so it is let go only
      // after the lock.
      auto victim = room_connections[place]->weak_from_this().lock();
      if (!victim) continue;
      victim->evict();
      victims.push_back(std::move(victim));
    }
    none_open = registry.empty();
  }
  // Nothing more may make room yet: the first connection that turns idle or ends makes it, or an
  // answer found slower than the least pace, or one that lags once its grace is over. When the
  // descriptors are held by others than this server's connections, nothing of its own can free
  // one, so it tries again in a moment instead.
  if (choice.look_again_at) look_again_after(*choice.look_again_at - Clock::now());
  if (victims.empty() && for_descriptors && none_open) retry_later();
}

void HttpServer::Impl::look_again_after(Clock::duration wait) {
  if (grace_pending) return;
  grace_pending = true;
  auto timer = std::make_shared<net::steady_timer>(loops[0]->context, std::max(wait, Clock::duration::zero()));
  timer->async_wait([this, timer](beast::error_code error) {
    grace_pending = false;
    if (!error) take_connections();
  });
}

void HttpServer::Impl::settle_connections() {
  const ServerTime began(Clock::duration(pause_began.load(std::memory_order_acquire)));
  const ServerTime give_up = began + pause_rules.settle_limit + pause_cut_wait;
  // The connections are asked on their own loops at the start and whenever one's grace ends;
  // their changes come through `settled`. A reference taken here may become the last one, so they
  // are let go only without the lock.
  std::vector<std::shared_ptr<HttpConnection>> held;
  std::vector<ConnectionFacts> facts;
  ServerTime next_ask = began;
  std::unique_lock lock(registry_mutex);
  for (;;) {
    facts.clear();
    bool waits = false;
    for (const HttpConnection* connection : registry) {
      facts.push_back(connection->facts());
      waits = waits || pause_waits_for(facts.back());
    }
    const ServerTime now = Clock::now();
    if (!waits || now >= give_up) break;
    if (now >= next_ask) {
      for (HttpConnection* connection : registry) {
        if (!pause_waits_for(connection->facts())) continue;
        // One whose last reference is going away right now ends anyway.
        if (auto one = connection->weak_from_this().lock()) {
          one->settle(began);
          held.push_back(std::move(one));
        }
      }
      next_ask = std::max(next_pause_look(facts, began, pause_rules), now + pause_look_at_least);
    }
    settled.wait_until(lock, std::min(next_ask, give_up));
    if (!held.empty()) {
      lock.unlock();
      held.clear();
      lock.lock();
    }
  }
  lock.unlock();
}

void HttpServer::Impl::retry_later() {
  if (retry_pending) return;
  retry_pending = true;
  auto timer = std::make_shared<net::steady_timer>(loops[0]->context, shortage_retry);
  timer->async_wait([this, timer](beast::error_code error) {
    retry_pending = false;
    if (!error) take_connections();
  });
}

void HttpServer::Impl::look_again() {
  if (!room_wanted.load(std::memory_order_seq_cst) || look_again_posted.exchange(true, std::memory_order_seq_cst)) {
    return;
  }
  net::post(loops[0]->context, [this] {
    look_again_posted.store(false, std::memory_order_seq_cst);
    take_connections();
  });
}

void HttpServer::Impl::accept() {
  // Nothing while the listener is lent out, and one wait at a time: a pause that ended the last
  // one, the resume after it and the retry after a shortage of descriptors may each ask for the next.
  if (!acceptor->is_open() || paused.load(std::memory_order_acquire) || accept_pending) return;
  accept_pending = true;
  // The handler runs on the acceptor's loop, the accepting one. A wait on a listener that already
  // has connections waiting ends at once.
  acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code error) {
    accept_pending = false;
    // Ended by a pause (or the stop); a resume that came before this handler ran goes on here.
    if (error == net::error::operation_aborted) return accept();
    if (error) return listener_failed();
    take_connections();
  });
}

void HttpServer::Impl::listener_failed() {
  {
    std::lock_guard lock(mutex);
    ++listener_failures;
  }
  wake.notify_one();
}

void HttpServer::Impl::take_connections() {
  wakeups.fetch_add(1, std::memory_order_relaxed);
  room_wanted.store(false, std::memory_order_seq_cst);
  if (!acceptor->is_open() || paused.load(std::memory_order_acquire)) return;
  // Asio's accept makes the socket without close-on-exec and the mark would come after it: a
  // program started from another thread in between (the web engine's processes, a browser, the
  // launcher that replaces this one) would hold the connection open. The platform's accept makes it
  // no started program's from its birth. A few at a time, so the accepting loop's own connections
  // wait for no flood.
  for (int taken = 0; taken < accepts_per_wait; ++taken) {
    const std::uint64_t ended_before = room_asks.ends();
    // At the cap a newcomer stays in the listener's queue until a connection has really closed,
    // so the count never passes the cap; and the listener is not watched meanwhile, as it would
    // wake the loop over and over. Only a newcomer that waits makes a connection close.
    if (!has_room()) {
      if (newcomer_waits()) return wait_for_room(ended_before, false);
      break;
    }
    accepts.fetch_add(1, std::memory_order_relaxed);
    Accepted accepted = accept_connection(acceptor->native_handle());
    switch (accepted.outcome) {
      case Accepted::Outcome::taken:
        break;
      case Accepted::Outcome::none_waiting:
        return accept();
      // The listener itself is well.
      case Accepted::Outcome::connection_lost:
        continue;
      // Out of descriptors (which the system tells whether or not a newcomer waits): the
      // connection idle longest makes room, as at the cap, and the newcomer waits in the queue.
      case Accepted::Outcome::out_of_handles:
        if (newcomer_waits()) return wait_for_room(ended_before, true);
        return accept();
      // Out of memory for a moment: try again shortly instead of giving up on the port.
      case Accepted::Outcome::out_of_memory:
        return retry_later();
      case Accepted::Outcome::listener_failed:
        return listener_failed();
    }
    Loop* target = loops[next_loop++ % loops.size()].get();
    beast::error_code error;
    tcp::socket socket(target->context);
    socket.assign(tcp::v4(), accepted.connection.get(), error);
    if (error) continue;
    (void)accepted.connection.release();  // the socket holds it now
    socket.set_option(tcp::no_delay(true), error);
    socket.non_blocking(true, error);
    std::make_shared<HttpConnection>(std::move(socket), this, target)->start();
  }
  accept();
}

// Every moment on each loop: a connection whose client has not finished its request (or taken
// its answer) in time is shut down; its pending operation then ends and closes it on the loop.
// Shutting the descriptor down is safe whoever holds the connection, because only the loop
// closes descriptors.
void HttpServer::Impl::sweep(Loop& loop) {
  loop.sweeper.expires_after(sweep_every);
  loop.sweeper.async_wait([this, &loop](beast::error_code error) {
    if (error) return;
    auto now = Clock::now();
    std::erase_if(loop.connections, [now](const std::weak_ptr<HttpConnection>& weak) {
      auto connection = weak.lock();
      if (!connection) return true;
      connection->sweep(now);
      return false;
    });
    sweep(loop);
  });
}

namespace {

// Opens, binds and listens `acceptor` on 127.0.0.1:port.
beast::error_code listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
  beast::error_code error;
  // The launcher starts programs (the web engine's processes, an opened folder's file manager, the
  // launcher that replaces it): one that kept the listener would hold the port past this process,
  // and the next launcher could not take it. So it is no started program's from its birth (Asio's
  // own open marks nothing).
  auto socket = open_socket(AF_INET, SOCK_STREAM);
  if (!socket) return beast::error_code(socket.error().value(), net::error::get_system_category());
  acceptor.assign(endpoint.protocol(), socket->get(), error);
  if (!error) (void)socket->release();  // the acceptor holds it now
  // The port may still have connections of an earlier listener in TIME_WAIT.
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  return error;
}

// How long a caller waits for the accepting loop to run its change; it runs between two handlers.
constexpr auto listener_change_wait = std::chrono::seconds(10);

// Runs `change` on the accepting loop, which alone touches the acceptor, and waits for it.
Status on_accepting_loop(HttpServer::Impl& impl, std::function<Status()> change) {
  {
    std::lock_guard lock(impl.mutex);
    if (impl.stopped) return fail("the server has stopped");
  }
  if (impl.threads.empty()) return change();
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  net::post(impl.loops[0]->context, [done, change = std::move(change)] { done->set_value(change()); });
  if (result.wait_for(listener_change_wait) != std::future_status::ready) return fail("the server did not answer");
  return result.get();
}

}  // namespace

Status HttpServer::stop_accepting() {
  Impl& impl = *impl_;
  return on_accepting_loop(impl, [&impl]() -> Status {
    if (!impl.paused.load(std::memory_order_acquire)) {
      impl.pause_began.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    impl.paused.store(true, std::memory_order_seq_cst);
    // The pending accept ends with operation_aborted; the listener stays open and bound, and
    // connections that arrive meanwhile wait in its backlog for whoever accepts next.
    beast::error_code ignored;
    impl.acceptor->cancel(ignored);
    return {};
  });
}

void HttpServer::settle_connections() { impl_->settle_connections(); }

Status HttpServer::pause_accepting() {
  if (auto stopped = stop_accepting(); !stopped) return stopped;
  settle_connections();
  return {};
}

void HttpServer::finish_answers(std::chrono::milliseconds limit) {
  Impl& impl = *impl_;
  // Another launcher holds the listener now, through its own copy: this one lets its own go, so
  // that a port is never held by a launcher that only finishes its answers.
  (void)on_accepting_loop(impl, [&impl]() -> Status {
    impl.paused.store(true, std::memory_order_seq_cst);
    beast::error_code ignored;
    impl.acceptor->close(ignored);
    return {};
  });
  std::unique_lock lock(impl.registry_mutex);
  impl.settled.wait_for(lock, limit, [&impl] { return impl.registry.empty(); });
}

Status HttpServer::resume_accepting() {
  Impl& impl = *impl_;
  return on_accepting_loop(impl, [&impl]() -> Status {
    impl.paused.store(false, std::memory_order_release);
    impl.accept();
    return {};
  });
}

int HttpServer::listener_descriptor() const { return impl_->listener_fd; }

bool HttpServer::accepting() const {
  Impl& impl = *impl_;
  if (impl.paused.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(impl.mutex);
  return !impl.stopped && impl.listener_failures == 0;
}

std::shared_ptr<HttpServer> HttpServer::unbound(HttpServerOptions options) {
  std::shared_ptr<HttpServer> server(new HttpServer());
  server->impl_ = std::make_unique<Impl>();
  Impl& impl = *server->impl_;
  impl.options = std::move(options);
  impl.limits.request_time = impl.options.request_time_limit;
  impl.limits.head_time = impl.options.head_time_limit;
  impl.pace = {impl.options.body_pace_interval, impl.options.body_pace_bytes};
  impl.cap_rules.head_grace = impl.options.head_grace_at_cap;
  impl.max_connections = impl.options.max_connections;
  if (impl.max_connections == 0) {
    // Each connection may hold a file as well as its socket, and both servers share the limit.
    rlimit limit{};
    rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (soft == RLIM_INFINITY) soft = 1u << 20;
    impl.max_connections = std::clamp<std::size_t>(static_cast<std::size_t>(soft / 8), 32, 2048);
  }
  const auto shortest = std::min({impl.options.request_time_limit, impl.options.head_time_limit,
                                   impl.options.body_pace_interval});
  impl.sweep_every = std::clamp<std::chrono::milliseconds>(
      shortest / 4, std::chrono::duration_cast<std::chrono::milliseconds>(shortest_sweep_period), sweep_period);
  int count = impl.options.io_threads < 1 ? 1 : impl.options.io_threads;
  for (int i = 0; i < count; ++i) impl.loops.push_back(std::make_unique<Loop>());
  impl.acceptor = std::make_unique<tcp::acceptor>(impl.loops[0]->context);
  return server;
}

Result<std::shared_ptr<HttpServer>> HttpServer::bind(std::uint16_t port, HttpServerOptions options) {
  auto server = unbound(std::move(options));
  Impl& impl = *server->impl_;
  if (auto error = listen_on(*impl.acceptor, port)) return fail(error_text(error));
  impl.listener_fd = impl.acceptor->native_handle();
  server->port_ = impl.acceptor->local_endpoint().port();
  return server;
}

Result<std::shared_ptr<HttpServer>> HttpServer::adopt(int listener, HttpServerOptions options) {
  auto server = unbound(std::move(options));
  Impl& impl = *server->impl_;
  // A listener handed in from outside may still be inheritable; the ones this server opens or
  // accepts are no started program's from their birth.
  if (auto kept = keep_from_started_programs(listener); !kept) {
    FileDescriptor(listener).reset();
    return fail(kept.error());
  }
  beast::error_code error;
  impl.acceptor->assign(tcp::v4(), listener, error);
  if (error) {
    FileDescriptor(listener).reset();
    return fail(error_text(error));
  }
  // Connections are taken only when the listener says some wait; one that another process took
  // meanwhile must not hold the accepting loop.
  impl.acceptor->non_blocking(true, error);
  if (error) return fail(error_text(error));
  const auto local = impl.acceptor->local_endpoint(error);
  if (error) return fail(error_text(error));
  impl.listener_fd = listener;
  server->port_ = local.port();
  return server;
}

void HttpServer::run() {
  Impl& impl = *impl_;
  for (auto& loop : impl.loops) {
    impl.work.push_back(net::make_work_guard(loop->context));
    impl.sweep(*loop);
  }
  impl.accept();
  for (auto& loop : impl.loops) {
    impl.threads.emplace_back([&context = loop->context, name = impl.options.thread_name] {
      name_this_thread(name.c_str());
      context.run();
    });
  }
}

HttpServer::~HttpServer() { stop(); }

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(impl_->registry_mutex);
  return impl_->registry.size();
}

HttpServerCounts HttpServer::counts() const {
  const Impl& impl = *impl_;
  HttpServerCounts counts;
  {
    std::lock_guard lock(impl.registry_mutex);
    counts.open = impl.registry.size();
    counts.most_open = impl.most_open;
  }
  counts.accepts = impl.accepts.load(std::memory_order_relaxed);
  counts.wakeups = impl.wakeups.load(std::memory_order_relaxed);
  counts.evictions = impl.evictions.load(std::memory_order_relaxed);
  counts.lagging_heads_closed = impl.lagging_heads_closed.load(std::memory_order_relaxed);
  counts.slow_bodies_cut = impl.slow_bodies_cut.load(std::memory_order_relaxed);
  counts.slow_answers_cut = impl.slow_answers_cut.load(std::memory_order_relaxed);
  return counts;
}

std::optional<PendingRequest> HttpServer::next() {
  Impl& impl = *impl_;
  auto ready = [&impl] { return impl.stopped || !impl.queue.empty() || impl.listener_failures > 0; };
  std::unique_lock lock(impl.mutex);
  if (!ready()) {
    ++impl.sleepers;
    impl.wake.wait(lock, ready);
    --impl.sleepers;
  }
  if (impl.stopped) return std::nullopt;
  if (!impl.queue.empty()) return impl.queue.pop();
  --impl.listener_failures;
  return std::nullopt;
}

void HttpServer::stop() {
  if (!impl_) return;
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopped = true;
  }
  impl.wake.notify_all();
  if (!impl.threads.empty()) {
    net::post(impl.loops[0]->context, [&impl] {
      beast::error_code ignored;
      impl.acceptor->close(ignored);
    });
  }
  impl.work.clear();
  for (auto& loop : impl.loops) loop->context.stop();
  for (auto& thread : impl.threads) thread.join();
  impl.threads.clear();
  // Connections that end from now on (as the loops go) ask nothing of the accepting loop.
  impl.room_wanted.store(false, std::memory_order_seq_cst);
  std::lock_guard lock(impl.mutex);
  impl.queue.clear();
}

}  // namespace vessmark
