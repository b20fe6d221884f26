#include "static_server/http_server.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <future>
#include <list>
#include <utility>  // before Asio, whose coroutine header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"
#include "core/thread_name.hpp"
#include "platform/handle_handover.hpp"
#include "platform/sockets.hpp"
#include "static_server/connection_rules.hpp"
#include "static_server/connection_state.hpp"
#include "static_server/http_wire.hpp"

namespace vessmark {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t header_limit = 16 * 1024;
// What one read of a head takes from the socket at most; more than the header limit, so that a
// head over it is refused at once.
constexpr std::size_t head_read_size = header_limit + 1024;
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

std::string error_text(const boost::system::error_code& error) {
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

}  // namespace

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
  // Connections asked to close to make room that have neither closed nor declined yet: each makes
  // room for one newcomer that waits, and only once it has really closed.
  std::atomic<std::size_t> asked_to_close{0};
  // Connections ended so far, so that one that ended while the loop decided to wait is not missed.
  std::atomic<std::uint64_t> ended{0};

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
  std::chrono::milliseconds sweep_every{sweep_period};
  int listener_fd = -1;         // set before the server's threads start, never changed after
  HttpServerOptions options;
  std::size_t max_connections = 0;

  std::mutex mutex;
  std::condition_variable wake;
  Fifo<PendingRequest> queue;        // guarded by mutex
  int listener_failures = 0;         // guarded by mutex
  bool stopped = false;              // guarded by mutex
  // Workers that sleep on `wake` (changed under `mutex`), workers that look for work for a moment
  // before they sleep, and a hint of the queue's length that the lookers read without the lock:
  // waking a sleeping thread costs more than a request on loopback, so a request that a looker
  // will take wakes nobody.
  std::atomic<int> sleepers{0};
  std::atomic<int> spinners{0};
  std::atomic<std::size_t> queued{0};

  void enqueue(PendingRequest request) {
    std::size_t waiting = 0;
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      queue.push(std::move(request));
      waiting = queued.fetch_add(1, std::memory_order_seq_cst) + 1;
    }
    // A looker that gives up takes the lock before it sleeps and so sees this request; one that
    // still looks will take it. Requests beyond the lookers' count wake a sleeper.
    if (sleepers.load(std::memory_order_seq_cst) > 0 &&
        waiting > static_cast<std::size_t>(spinners.load(std::memory_order_seq_cst))) {
      wake.notify_one();
    }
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
  // Any thread: what may give a waiting newcomer room. `asks`: the times it was asked to make room
  // and did not decline, each of which its end answers.
  void look_again();
  void connection_ended(std::size_t asks) {
    if (asks > 0) asked_to_close.fetch_sub(asks, std::memory_order_seq_cst);
    ended.fetch_add(1, std::memory_order_seq_cst);
    look_again();
  }
  // Any thread: a connection changed so that the cap may choose otherwise: it turned idle, an
  // answer was found slow, or one that might have made room once past its grace has its whole
  // head now and never will.
  void room_changed() {
    if (room_wanted.load(std::memory_order_seq_cst)) look_again();
  }
  void eviction_declined() {
    asked_to_close.fetch_sub(1, std::memory_order_seq_cst);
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

// A connection is owned by one side at a time: its event loop while it reads a request or writes
// an answer that did not go out at once, or the worker that holds its request. Hand-overs go
// through the request queue (loop to worker) and through the worker's last act (worker to loop),
// so the socket is never used by two threads at once. What it does, and since when, is its state
// record (connection_state.hpp); what happens to it is decided by the rules (connection_rules.hpp).
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, HttpServer::Impl* server, Loop* loop)
      : socket_(std::move(socket)), state_(Clock::now(), server->limits), server_(server), loop_(loop) {
    std::lock_guard lock(server_->registry_mutex);
    server_->registry.push_back(this);
    registered_ = std::prev(server_->registry.end());
    server_->most_open = std::max(server_->most_open, server_->registry.size());
  }

  ~HttpConnection() {
    {
      std::lock_guard lock(server_->registry_mutex);
      server_->registry.erase(registered_);
    }
    server_->settled.notify_all();
    server_->connection_ended(asks_.load(std::memory_order_acquire));
  }

  int descriptor() { return socket_.native_handle(); }
  // Any thread.
  ConnectionFacts facts() const { return state_.facts(); }

  // On the connection's loop, at each sweep: a connection whose time is up is shut down (its pending
  // operation then ends and closes it); a body that came slower than the least pace over the last
  // interval is cut like one that ran out of time; an answer's pace is noted, for the cap.
  void sweep(Clock::time_point now) {
    const ConnectionFacts facts = state_.facts();
    if (overdue(facts, now)) return time_out(facts.phase);
    if (facts.phase == ConnectionPhase::reading_body && pacing_) {
      // Only the body's own bytes count, from the moment the server turned to reading it.
      const std::uint64_t taken = parser_->get().body().size() + buffer_.size();
      const PaceVerdict verdict = judge_pace(state_.pace(), taken, now, server_->pace);
      if (verdict == PaceVerdict::too_slow) {
        pacing_ = false;
        server_->slow_bodies_cut.fetch_add(1, std::memory_order_relaxed);
        return time_out(facts.phase);
      }
      if (verdict == PaceVerdict::kept) state_.pace() = {now, taken};
    } else if (facts.phase == ConnectionPhase::answering) {
      const std::uint64_t sent = answer_sent_.load(std::memory_order_acquire);
      const PaceVerdict verdict = judge_pace(state_.pace(), sent, now, server_->pace);
      if (verdict == PaceVerdict::too_soon) return;
      state_.pace() = {now, sent};
      state_.set_lagging(verdict == PaceVerdict::too_slow);
      if (verdict != PaceVerdict::too_slow) return;
      // Asked before and found at pace then: it may be asked again.
      state_.unmark();
      // A newcomer that waits for room may have it now. Nothing else comes of a slow interval: a
      // reader that pauses, as a player's media or a paced download does, fills the sockets'
      // buffers and takes nothing for a while, and still gets its answer at its own pace (on a
      // server on its way out too); only one that has taken nothing for the request's time is cut.
      server_->room_changed();
    }
  }

  // Called with the registry lock held, with a reference to the connection that outlives the
  // lock; the close itself happens on the connection's loop, which alone closes descriptors. It
  // decides there again, from what it has then (still_makes_room): a request that arrived whole is
  // always answered. One that stays is not asked again before it changes or takes more bytes. Either
  // way the server hears of it: the connection's end, or the decline.
  void evict() {
    state_.mark();
    // Bytes that come before the close is decided unmark it, so it may be asked again meanwhile:
    // each ask is answered once, by a decline or by the end, or the server would wait for room
    // that no connection is making.
    asks_.fetch_add(1, std::memory_order_acq_rel);
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      const ConnectionFacts facts = self->state_.facts();
      // On its way out already: its end answers.
      if (!self->socket_.is_open()) return;
      const bool head_complete = facts.phase == ConnectionPhase::reading_head && self->parser_->is_header_done();
      if (!still_makes_room(facts, head_complete, self->request_begun())) {
        self->asks_.fetch_sub(1, std::memory_order_acq_rel);
        return self->server_->eviction_declined();
      }
      self->server_->evictions.fetch_add(1, std::memory_order_relaxed);
      if (facts.phase == ConnectionPhase::reading_head) {
        self->server_->lagging_heads_closed.fetch_add(1, std::memory_order_relaxed);
      } else if (facts.phase == ConnectionPhase::answering) {
        self->server_->slow_answers_cut.fetch_add(1, std::memory_order_relaxed);
      }
      ::shutdown(self->descriptor(), SHUT_RDWR);
    });
  }

  // For a pause, posted to the connection's loop: does what pause_action decides.
  void settle(ServerTime pause_began) {
    net::post(socket_.get_executor(), [self = shared_from_this(), pause_began] {
      if (!self->socket_.is_open()) return;
      const auto now = Clock::now();
      switch (pause_action(self->state_.facts(), self->request_begun(), now, pause_began, self->server_->pause_rules)) {
        case PauseAction::leave:
          return;
        case PauseAction::close:
          // Its wait for a request is still pending and drops what arrives from now on.
          return self->begin_linger();
        case PauseAction::cut:
          self->closing(now);
          ::shutdown(self->descriptor(), SHUT_RDWR);
          return;
      }
    });
  }

  void start() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->loop_->connections.push_back(self);
      self->read_header(true);
    });
  }

  // On the worker that holds the request. The answer is sent at once as far as the socket takes
  // it; only what is left goes to the event loop, so a slow reader never holds the worker.
  void answer(ServerResponse response, bool close_after) {
    // While the listener is lent, this is the connection's last answer (see read_header).
    const bool close = answer_closes(close_after, keep_alive_, server_->paused.load(std::memory_order_seq_cst));
    Wire wire = serialize(std::move(response), version_, head_, close);
    bool progress = false;
    Push pushed = push(descriptor(), wire, progress);
    if (pushed == Push::done && !close) return read_header();
    // Only an answer that the loop finishes needs to outlive this call.
    auto rest = pushed == Push::blocked ? std::make_shared<Wire>(std::move(wire)) : nullptr;
    auto self = shared_from_this();
    answer_sent_.store(rest ? rest->progress() : 0, std::memory_order_release);
    state_.answering(Clock::now(), rest ? rest->progress() : 0);
    // Resolved: a pause waits for it no more.
    server_->pause_progress();
    net::post(socket_.get_executor(), [self, rest = std::move(rest), pushed, close] {
      if (pushed == Push::failed) return self->close();
      if (!rest) return self->linger();
      self->write_rest(rest, close);
    });
  }

 private:
  // Bytes of a request wait in the socket: an idle connection has read none of them yet, one that
  // reads a head has not read these.
  bool request_begun() {
    int waiting = 0;
    return ::ioctl(descriptor(), FIONREAD, &waiting) == 0 && waiting > 0;
  }

  // On the event loop, or on the worker as its last act with the connection. While it waits for a
  // request it only waits for the socket to have bytes and reads none: a read that had taken a
  // request into the buffer, with its handler still queued behind an eviction, would leave the
  // socket empty, and the cap would close a connection whose request had arrived.
  void read_header(bool first = false) {
    parser_.emplace();
    parser_->header_limit(header_limit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // decided once the head is read
    // The next request came right behind the last one and is read in part already. It is parsed on
    // the loop, and the connection stays busy for the cap until then.
    if (buffer_.size() > 0) {
      return net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_head(); });
    }
    if (!first) state_.turned_idle(Clock::now());
    // While the listener is lent to a launcher that replaces this one, the install folder may hold
    // the other release once the pause has returned, and this server finds files by their path
    // there. A request that has begun to arrive is still answered (the pause waits for it); one
    // that comes later is never read, and the client sends it again on a new connection, which
    // waits for whichever launcher accepts next. The turn to idle above and the pause are
    // sequentially consistent: either this sees the pause or the pause sees this connection idle.
    if (!first && server_->paused.load(std::memory_order_seq_cst) && !request_begun()) return linger();
    server_->room_changed();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code error) {
      if (error) return self->close();
      // Closed for a pause while it waited: what arrived is dropped unread.
      if (self->state_.phase() == ConnectionPhase::closing) return self->drain_all();
      self->read_head();
    });
  }

  // On the event loop. Takes what the socket holds and parses it in one step, so that no byte is
  // ever taken from the socket and left unparsed while the loop runs something else: the cap,
  // which decides on this loop, finds a head either complete in the parser or its rest still in
  // the socket.
  void read_head() {
    if (state_.phase() != ConnectionPhase::reading_head) state_.head_begun(Clock::now());
    // It took bytes since it was asked to close and declined: it may be asked again, and a newcomer
    // that waits for room looks again.
    if (state_.unmark()) server_->room_changed();
    beast::error_code error;
    for (;;) {
      if (buffer_.size() > 0) {
        buffer_.consume(parser_->put(buffer_.data(), error));
        if (parser_->is_header_done()) return on_header({});
        if (error && error != http::error::need_more) return on_header(error);
        error = {};
      }
      const std::size_t got = socket_.read_some(buffer_.prepare(head_read_size), error);
      if (error == net::error::would_block || error == net::error::try_again) {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code error) {
          if (error) return self->close();
          self->read_head();
        });
        return;
      }
      if (error == net::error::eof) {
        // As Beast's own reading tells it: nothing of a request, or a part of one.
        if (parser_->got_some()) {
          parser_->put_eof(error);
        } else {
          error = http::error::end_of_stream;
        }
        return on_header(error);
      }
      if (error == net::error::interrupted) continue;
      if (error) return on_header(error);
      buffer_.commit(got);
    }
  }

  void on_header(beast::error_code error) {
    if (error) {
      if (error.category() == http::make_error_code(http::error::bad_target).category() &&
          error != http::error::end_of_stream && error != http::error::partial_message) {
        return send_and_close(bad_request_answer());
      }
      return close();
    }
    // The head's own limit is over; the request's goes on. The cap may have waited for this
    // connection's grace rather than cut a slow answer: it never makes room now.
    state_.head_done(Clock::now());
    server_->room_changed();
    const auto& head = parser_->get();
    // A body framed by anything but one plain "chunked" coding could be read one way here and
    // another way by a proxy or the next request: such a request is refused outright.
    std::size_t codings = 0;
    bool plain_chunked = false;
    for (const auto& field : head) {
      if (field.name() != http::field::transfer_encoding) continue;
      ++codings;
      plain_chunked = beast::iequals(field.value(), "chunked");
    }
    if (codings > 1 || (codings == 1 && !plain_chunked)) return send_and_close(bad_request_answer());
    request_ = ServerRequest{};
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    request_.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
    for (const auto& field : head) request_.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    if (auto length = parser_->content_length()) request_.declared_length = *length;
    version_ = head.version();
    keep_alive_ = head.keep_alive();
    head_ = head.method() == http::verb::head;
    if (parser_->is_done()) return queue(false);
    const BodyRead read = server_->options.body_limit ? server_->options.body_limit(request_) : BodyRead{};
    limit_ = read.limit;
    const bool awaits_invitation = beast::iequals(head[http::field::expect], "100-continue");
    // A body declared longer than the limit is never read: the answer goes out and the
    // connection closes, because the unread bytes would be taken for the next request. The same
    // holds for a body the route refuses before reading anything (limit 0), and for a client that
    // waits for "100 Continue" with a request refused before its body matters (wrong host, no
    // token, a route that reads no body): it gets that answer instead of the invitation, and
    // sends nothing.
    if (request_.declared_length && *request_.declared_length > limit_) return queue(true);
    if (limit_ == 0 || (awaits_invitation && !read.wanted)) {
      request_.body_cut = true;
      return queue(true);
    }
    if (awaits_invitation) {
      auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      net::async_write(socket_, net::buffer(*interim), [self = shared_from_this(), interim](beast::error_code e, std::size_t) {
        if (e) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    pacing_ = true;
    state_.body_begun(Clock::now(), parser_->get().body().size() + buffer_.size());
    parser_->body_limit(limit_);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_body(error); });
  }

  void on_body(beast::error_code error) {
    if (error == http::error::body_limit) {
      request_.body_cut = true;
      return queue(true);
    }
    if (error) {
      // A client that stopped sending, or ran out of time: the route still answers (500 with the
      // read error's text), then the connection closes.
      request_.body_error = timed_out_.load(std::memory_order_acquire) ? os_error_text(ETIMEDOUT) : error_text(error);
      return queue(true);
    }
    request_.body = std::move(parser_->get().body());
    queue(false);
  }

  void queue(bool close_after) {
    pacing_ = false;
    state_.queued();
    server_->enqueue(PendingRequest(shared_from_this(), std::move(request_), close_after));
  }

  // On the loop: waits until the socket takes more, sends what it takes, and so on. Nothing is
  // buffered here, and a client that keeps reading keeps its time.
  void write_rest(const std::shared_ptr<Wire>& wire, bool close_after) {
    socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), wire, close_after](beast::error_code error) {
      if (error) return self->close();
      bool progress = false;
      Push pushed = push(self->descriptor(), *wire, progress);
      if (pushed == Push::failed) return self->close();
      if (progress) self->answer_sent_.store(wire->progress(), std::memory_order_release);
      if (pushed == Push::blocked) {
        if (progress) self->state_.answer_moved(Clock::now());
        return self->write_rest(wire, close_after);
      }
      if (close_after) return self->linger();
      self->read_header();
    });
  }

  // On the loop: when a client stalls in the middle of its body it still gets an answer: only the
  // reading side is shut, so the read ends and the 500 can go out.
  void time_out(ConnectionPhase phase) {
    if (phase == ConnectionPhase::reading_body) {
      timed_out_.store(true, std::memory_order_release);
      ::shutdown(descriptor(), SHUT_RD);
    } else {
      ::shutdown(descriptor(), SHUT_RDWR);
    }
  }

  void send_and_close(std::string text) {
    state_.answering(Clock::now(), 0);
    auto bytes = std::make_shared<std::string>(std::move(text));
    net::async_write(socket_, net::buffer(*bytes), [self = shared_from_this(), bytes](beast::error_code, std::size_t) {
      self->linger();
    });
  }

  // Ends a connection whose client may still be sending (an unread body): the sending side is shut
  // first and what arrives is read and dropped for a moment, because closing with unread bytes
  // makes the system reset the connection, and a reset can destroy the answer before the client
  // has read it.
  void linger() {
    begin_linger();
    drain_all();
  }

  // The first half of linger, for a connection whose wait for a request is still pending.
  void begin_linger() {
    closing(Clock::now());
    // On the descriptor, as the worker may still be handing the connection to the loop.
    ::shutdown(descriptor(), SHUT_WR);
  }

  void drain_all() {
    drain_ = std::make_shared<std::array<char, 16384>>();
    drain();
  }

  void drain() {
    socket_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->close();
      self->drain();
    });
  }

  // It answers nothing more; a pause that waits for it hears of it.
  void closing(ServerTime now) {
    if (state_.phase() == ConnectionPhase::closing) return;
    state_.closing(now);
    server_->pause_progress();
  }

  void close() {
    closing(Clock::now());
    state_.released();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ServerRequest request_;
  std::size_t limit_ = 0;
  std::shared_ptr<std::array<char, 16384>> drain_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
  ConnectionState state_;
  bool pacing_ = false;  // its body's pace is measured; the loop only
  std::atomic<std::uint64_t> answer_sent_{0};  // of the answer going out
  std::atomic<std::size_t> asks_{0};  // asks to make room not declined: its end answers them
  std::atomic<bool> timed_out_{false};
  HttpServer::Impl* server_;
  Loop* loop_;
  std::list<HttpConnection*>::iterator registered_;
};

void PendingRequest::respond(ServerResponse response) {
  if (answered_ || !connection_) return;
  answered_ = true;
  connection_->answer(std::move(response), close_after_);
}

void HttpServer::Impl::wait_for_room(std::uint64_t ended_before, bool for_descriptors) {
  room_wanted.store(true, std::memory_order_seq_cst);
  // A connection that ended since the room was found wanting gave it already.
  if (ended.load(std::memory_order_seq_cst) != ended_before) return look_again();
  // One at least waits; a system that does not tell how many more has them come one at a time.
  const std::size_t waiting = std::max<std::size_t>(connections_waiting(acceptor->native_handle()).value_or(1), 1);
  const std::size_t asked = asked_to_close.load(std::memory_order_seq_cst);
  if (asked >= waiting) return;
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
    choice = choose_room(room_facts, waiting - asked, Clock::now(), cap_rules);
    for (const std::size_t place : choice.victims) {
      // One whose last reference is going away right now is on its way out anyway, and its end
      // makes the room. The reference taken here may become the last one, so it is let go only
      // after the lock.
      auto victim = room_connections[place]->weak_from_this().lock();
      if (!victim) continue;
      asked_to_close.fetch_add(1, std::memory_order_seq_cst);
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
    const std::uint64_t ended_before = ended.load(std::memory_order_seq_cst);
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
  // Look for work for a while without the lock. A looker that finds the queue emptied by another
  // one goes on looking instead of going to sleep at once, which would cost a wake-up for the next
  // request.
  constexpr int look_budget = 20000;
  int budget = look_budget;
  impl.spinners.fetch_add(1, std::memory_order_seq_cst);
  std::unique_lock lock(impl.mutex, std::defer_lock);
  for (;;) {
    while (budget > 0 && impl.queued.load(std::memory_order_acquire) == 0) {
      __builtin_ia32_pause();
      --budget;
    }
    if (budget == 0) impl.spinners.fetch_sub(1, std::memory_order_seq_cst);
    lock.lock();
    if (ready() || budget == 0) break;
    lock.unlock();
  }
  if (budget > 0) {
    impl.spinners.fetch_sub(1, std::memory_order_seq_cst);
  } else if (!ready()) {
    impl.sleepers.fetch_add(1, std::memory_order_seq_cst);
    impl.wake.wait(lock, ready);
    impl.sleepers.fetch_sub(1, std::memory_order_seq_cst);
  }
  if (impl.stopped) return std::nullopt;
  if (!impl.queue.empty()) {
    PendingRequest request = impl.queue.pop();
    std::size_t left = impl.queued.fetch_sub(1, std::memory_order_seq_cst) - 1;
    // More requests than lookers to take them: pass the wake-up on, so a long request on this
    // worker never leaves the queue waiting while the others sleep.
    if (left > static_cast<std::size_t>(impl.spinners.load(std::memory_order_seq_cst)) &&
        impl.sleepers.load(std::memory_order_seq_cst) > 0) {
      impl.wake.notify_one();
    }
    return request;
  }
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
