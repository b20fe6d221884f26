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
#include <charconv>
#include <ctime>
#include <limits>
#include <future>
#include <list>
#include <span>
#include <utility>  // before Asio, whose coroutine header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"
#include "core/thread_name.hpp"
#include "platform/handle_handover.hpp"
#include "platform/sockets.hpp"

namespace vessmark {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t header_limit = 16 * 1024;
// Bodies shorter than this go out with their length, longer ones in chunks.
constexpr std::size_t chunked_from = 32'768;
constexpr auto sweep_period = std::chrono::milliseconds(500);
// Connections taken from the listener at most per wakeup of the accepting loop.
constexpr int accepts_per_wait = 16;
// How soon the accepting loop tries again when the system is short of memory, or of descriptors
// that no connection of this server holds.
constexpr auto shortage_retry = std::chrono::milliseconds(50);
// A pause waits this long for a connection that has not sent its first request: a local client
// sends it the moment it has connected, so one that sends nothing is closed rather than waited for.
constexpr auto pause_grace_for_new = std::chrono::seconds(1);
// How long a pause waits in all for the requests its connections hold to be answered; whatever
// is still unanswered then is cut off, so that it is not answered after the install folder changed.
constexpr auto pause_settle_limit = std::chrono::seconds(10);

std::string error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return os_error_text(error.value());
  return error.message();
}

// An HTTP date, made once per second per thread.
const std::string& http_date() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second || cached.empty()) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    std::size_t length = std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    cached.assign(text, length);
    cached_second = now;
  }
  return cached;
}

bool has_no_body(std::uint16_t status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::int64_t ticks(Clock::time_point time) { return time.time_since_epoch().count(); }

// One answer on the wire: the head, the body (not copied) and, for chunked framing, the tail; or
// the head and a file, whose bytes go from the file to the socket without passing through memory.
struct Wire {
  std::string head;
  std::string body;
  std::string tail;
  std::size_t sent = 0;
  std::shared_ptr<RegularFile> file;
  std::uint64_t file_sent = 0;
  std::uint64_t file_size = 0;  // as announced in the head

  std::size_t size() const { return head.size() + body.size() + tail.size(); }
  // The parts not yet sent.
  std::array<net::const_buffer, 3> rest() const {
    std::array<net::const_buffer, 3> parts{net::buffer(head), net::buffer(body), net::buffer(tail)};
    std::size_t skip = sent;
    for (auto& part : parts) {
      std::size_t take = std::min(skip, part.size());
      part += take;
      skip -= take;
    }
    return parts;
  }
};

void append_number(std::string& out, std::size_t number) {
  char digits[24];
  out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof(digits), number).ptr - digits));
}

Wire serialize(ServerResponse response, unsigned version, bool head_request, bool close) {
  Wire wire;
  std::string& out = wire.head;
  out.reserve(256);
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += std::string_view(http::obsolete_reason(http::int_to_status(response.status)));
  out += "\r\n";
  for (const auto& header : response.headers) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  out += "Server: vessmark\r\nDate: ";
  out += http_date();
  out += "\r\n";
  if (!has_no_body(response.status) && response.file) {
    // A file goes out with its length: the size it had when it was opened.
    out += "Content-Length: ";
    append_number(out, static_cast<std::size_t>(response.file->size));
    out += "\r\n";
    if (close) out += "Connection: close\r\n";
    if (!close && version < 11) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head_request) {
      wire.file_size = response.file->size;
      wire.file = std::move(response.file);
    }
  } else if (!has_no_body(response.status)) {
    // HTTP/1.0 clients know no chunks; a HEAD answer tells the length of what GET would send.
    bool chunked = !head_request && version >= 11 && response.body.size() >= chunked_from;
    if (chunked) {
      char size[32];
      int length = std::snprintf(size, sizeof(size), "%zx", response.body.size());
      out += "Transfer-Encoding: chunked\r\n";
      if (close) out += "Connection: close\r\n";
      out += "\r\n";
      out.append(size, static_cast<std::size_t>(length));
      out += "\r\n";
      wire.tail = "\r\n0\r\n\r\n";
    } else {
      out += "Content-Length: ";
      append_number(out, response.body.size());
      out += "\r\n";
      if (close) out += "Connection: close\r\n";
      if (!close && version < 11) out += "Connection: keep-alive\r\n";
      out += "\r\n";
    }
    if (!head_request) wire.body = std::move(response.body);
  } else {
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
  }
  return wire;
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
  // With registry_mutex: a connection has settled (it answers nothing more) or ended, for a pause
  // that waits until all have.
  std::condition_variable settled;
  std::size_t most_open = 0;            // guarded by registry_mutex
  // Counted on the accepting loop, read anywhere.
  std::atomic<std::uint64_t> accepts{0};
  std::atomic<std::uint64_t> wakeups{0};
  std::atomic<std::uint64_t> evictions{0};

  // A newcomer waits in the listener's queue for room (the cap is reached, or the process has no
  // descriptor left) and the accepting loop waits for whatever may give it: a connection that ends,
  // one that turns idle, an eviction declined. Each of those asks the loop to look again.
  std::atomic<bool> room_wanted{false};
  std::atomic<bool> look_again_posted{false};
  // An idle connection was asked to close to make room and has neither closed nor declined yet.
  // One at a time: each newcomer costs one connection, and only once it has really closed.
  std::atomic<bool> evicting{false};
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
  bool accept_pending = false;  // an accept is under way; the accepting loop only
  bool retry_pending = false;   // a timer will try again; the accepting loop only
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
  // failed for want of descriptors): asks the connection that has waited longest for a request to
  // close, unless one is closing already, and takes the newcomer once it has. `ended_before` is
  // the count of ended connections from before the room was found wanting.
  void wait_for_room(std::uint64_t ended_before, bool for_descriptors);
  void retry_later();
  // Any thread: what may give a waiting newcomer room. `was_victim`: it was closed to make room.
  void look_again();
  void connection_ended(bool was_victim) {
    if (was_victim) evicting.store(false, std::memory_order_seq_cst);
    ended.fetch_add(1, std::memory_order_seq_cst);
    look_again();
  }
  void connection_idle() {
    if (room_wanted.load(std::memory_order_seq_cst) && !evicting.load(std::memory_order_seq_cst)) look_again();
  }
  void eviction_declined() {
    evicting.store(false, std::memory_order_seq_cst);
    look_again();
  }
  // The caller's thread, once the server is paused: asks every connection to settle and waits
  // until each has (bounded), then cuts off the ones that have not.
  void settle_connections();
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
// so the socket is never used by two threads at once.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // What the connection waits for; read by the sweeper and the cap from other threads.
  // Waiting for a request, the connection has taken no byte of it from the socket; it takes the
  // first ones only as it turns to reading the head.
  enum Phase : int { waiting_for_request, reading_head, reading_body, working, answering };

  HttpConnection(tcp::socket socket, HttpServer::Impl* server, Loop* loop)
      : socket_(std::move(socket)), server_(server), loop_(loop) {
    // Idle from the moment it was accepted, so the cap closes connections in the order they came.
    idle_since_.store(ticks(Clock::now()), std::memory_order_release);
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
    server_->connection_ended(victim_.load(std::memory_order_acquire));
  }

  int descriptor() { return socket_.native_handle(); }
  // The sweeper's view: whether the loop owns the connection and its time is up.
  bool overdue(Clock::time_point now) const {
    return loop_owned_.load(std::memory_order_acquire) && deadline_.load(std::memory_order_acquire) < ticks(now);
  }
  // On the connection's loop, when it is overdue. A client that stalls in the middle of its body
  // still gets an answer: only the reading side is shut, so the read ends and the 500 can go out.
  void time_out() {
    if (phase_.load(std::memory_order_acquire) == reading_body) {
      timed_out_.store(true, std::memory_order_release);
      ::shutdown(descriptor(), SHUT_RD);
    } else {
      ::shutdown(descriptor(), SHUT_RDWR);
    }
  }

  // Any thread, under the registry lock: how long the connection has waited for a request, or
  // nothing when it is busy or was asked to close since it last turned idle.
  std::optional<std::int64_t> idle_since() const {
    if (phase_.load(std::memory_order_seq_cst) != waiting_for_request || marked_.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    return idle_since_.load(std::memory_order_acquire);
  }
  // Called with the registry lock held, with a reference to the connection that outlives the
  // lock; the close itself happens on the connection's loop, which alone closes descriptors. One
  // that got a request meanwhile, or whose next request has begun to arrive, stays open and is not
  // asked again before it waits for a request once more. Either way the server hears of it: the
  // connection's end, or the decline.
  void evict() {
    marked_.store(true, std::memory_order_release);
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->socket_.is_open()) {
        // On its way out already.
        self->victim_.store(true, std::memory_order_release);
      } else if (self->phase_.load(std::memory_order_seq_cst) == waiting_for_request && !self->request_begun()) {
        self->victim_.store(true, std::memory_order_release);
        self->server_->evictions.fetch_add(1, std::memory_order_relaxed);
        ::shutdown(self->descriptor(), SHUT_RDWR);
      } else {
        self->server_->eviction_declined();
      }
    });
  }

  // Under the registry lock: the connection answers nothing more (it is closing, or ending).
  bool settled() const { return settled_.load(std::memory_order_acquire); }

  // For a pause, posted to the connection's loop. A connection that waits for its next request
  // closes at once, and one that has answered nothing yet only with `new_too` (its client may be
  // about to send the request it connected for). One that holds a request, or whose request has
  // begun to arrive, finishes it first: the answer says that the connection closes, and it does.
  // `cut`: the pause waited long enough; whatever the connection holds is cut off.
  void settle(bool new_too, bool cut) {
    net::post(socket_.get_executor(), [self = shared_from_this(), new_too, cut] {
      if (self->settled() || !self->socket_.is_open()) return;
      if (cut) {
        self->mark_settled();
        ::shutdown(self->descriptor(), SHUT_RDWR);
        return;
      }
      if (self->phase_.load(std::memory_order_seq_cst) != waiting_for_request || self->request_begun()) return;
      if (!new_too && !self->answered_once_.load(std::memory_order_acquire)) return;
      // Its wait for a request is still pending and drops what arrives from now on.
      self->begin_linger();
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
    bool close = close_after || !keep_alive_ || server_->paused.load(std::memory_order_acquire);
    Wire wire = serialize(std::move(response), version_, head_, close);
    bool progress = false;
    Push pushed = push(descriptor(), wire, progress);
    if (pushed == Push::done && !close) return read_header();
    // Only an answer that the loop finishes needs to outlive this call.
    auto rest = pushed == Push::blocked ? std::make_shared<Wire>(std::move(wire)) : nullptr;
    auto self = shared_from_this();
    phase_.store(answering, std::memory_order_release);
    hand_to_loop(server_->options.request_time_limit);
    net::post(socket_.get_executor(), [self, rest = std::move(rest), pushed, close] {
      if (pushed == Push::failed) return self->close();
      if (!rest) return self->linger();
      self->write_rest(rest, close);
    });
  }

 private:
  enum class Push { done, blocked, failed };

  // Sends what the socket takes now, without waiting; `progress` tells whether anything went out.
  // The socket is non-blocking, so the send never waits for the client. A file goes through a
  // small buffer rather than sendfile, which takes no flags: a socket shut down under it (a reader
  // timed out mid-file) would raise SIGPIPE. Its first piece shares the send with the head. What
  // the socket did not take is read again next time, so nothing is kept between sends.
  static Push push(int socket, Wire& wire, bool& progress) {
    std::array<char, 65536> piece;
    for (;;) {
      std::array<std::span<const char>, 4> pieces;
      std::size_t count = 0;
      for (const auto& part : wire.rest()) {
        if (part.size() == 0) continue;
        pieces[count++] = {static_cast<const char*>(part.data()), part.size()};
      }
      const std::size_t unsent = wire.size() - wire.sent;
      std::size_t read = 0;
      if (wire.file_sent < wire.file_size) {
        const std::uint64_t left = wire.file_size - wire.file_sent;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        const ssize_t got = ::pread(wire.file->file.get(), piece.data(), want, static_cast<off_t>(wire.file_sent));
        if (got < 0 && errno == EINTR) continue;
        // A read error, or the file shrank after its length went out: the answer cannot be completed.
        if (got <= 0) return Push::failed;
        read = static_cast<std::size_t>(got);
        pieces[count++] = {piece.data(), read};
      }
      if (count == 0) break;
      // More of the file to follow: it may share a packet with what goes now.
      const bool more = wire.file_sent + read < wire.file_size;
      const auto n = send_pieces(socket, std::span(pieces).first(count), more);
      if (!n) {
        const bool blocked = n.error() == std::errc::operation_would_block ||
                             n.error() == std::errc::resource_unavailable_try_again;
        return blocked ? Push::blocked : Push::failed;
      }
      const std::size_t sent = *n;
      wire.sent += std::min(sent, unsent);
      if (sent > unsent) wire.file_sent += sent - unsent;
      progress = true;
    }
    wire.file.reset();
    return Push::done;
  }

  // Bytes of a request wait in the socket. An idle connection has read none of them yet.
  bool request_begun() {
    int waiting = 0;
    return ::ioctl(descriptor(), FIONREAD, &waiting) == 0 && waiting > 0;
  }

  void hand_to_loop(std::chrono::milliseconds limit) {
    deadline_.store(ticks(Clock::now() + limit), std::memory_order_release);
    loop_owned_.store(true, std::memory_order_release);
  }

  // On the event loop, or on the worker as its last act with the connection. A new connection has
  // been idle since it was accepted; a kept-open one since its last answer. While it is idle it only
  // waits for the socket to have bytes and reads none: a read that had taken a request into the
  // buffer, with its handler still queued behind an eviction, would leave the socket empty, and the
  // cap would close a connection whose request had arrived.
  void read_header(bool first = false) {
    parser_.emplace();
    parser_->header_limit(header_limit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());  // decided once the head is read
    marked_.store(false, std::memory_order_release);
    hand_to_loop(server_->options.request_time_limit);
    if (!first) answered_once_.store(true, std::memory_order_release);
    // The next request came right behind the last one and is read in part already.
    if (buffer_.size() > 0) return read_head();
    if (!first) idle_since_.store(ticks(Clock::now()), std::memory_order_release);
    // Sequentially consistent with the accepting loop's wish for room, so that either this sees it
    // or the loop sees this connection idle; and with a pause, so that either this sees it or the
    // pause sees this connection wait.
    phase_.store(waiting_for_request, std::memory_order_seq_cst);
    // While the listener is lent to a launcher that replaces this one, the install folder may hold
    // the other release once the pause has returned, and this server finds files by their path
    // there. A request that has begun to arrive is still answered (the pause waits for it); one
    // that comes later is never read, and the client sends it again on a new connection, which
    // waits for whichever launcher accepts next.
    if (!first && server_->paused.load(std::memory_order_seq_cst) && !request_begun()) return linger();
    server_->connection_idle();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code error) {
      if (error) return self->close();
      // Settled for a pause while it waited: what arrived is dropped unread.
      if (self->settled()) return self->drain_all();
      self->read_head();
    });
  }

  // On the event loop (or the worker, for a request read in part already). From here the
  // connection holds part of a request and is never closed to make room.
  void read_head() {
    phase_.store(reading_head, std::memory_order_seq_cst);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
  }

  void refuse_request() {
    send_and_close("HTTP/1.1 400 Bad Request\r\nServer: vessmark\r\nDate: " + http_date() +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  void on_header(beast::error_code error) {
    if (error) {
      if (error.category() == http::make_error_code(http::error::bad_target).category() &&
          error != http::error::end_of_stream && error != http::error::partial_message) {
        return refuse_request();
      }
      return close();
    }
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
    if (codings > 1 || (codings == 1 && !plain_chunked)) return refuse_request();
    phase_.store(reading_body, std::memory_order_release);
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
    phase_.store(working, std::memory_order_release);
    loop_owned_.store(false, std::memory_order_release);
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
      if (pushed == Push::blocked) {
        if (progress) self->hand_to_loop(self->server_->options.request_time_limit);
        return self->write_rest(wire, close_after);
      }
      if (close_after) return self->linger();
      self->read_header();
    });
  }

  void send_and_close(std::string text) {
    phase_.store(answering, std::memory_order_release);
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
    phase_.store(answering, std::memory_order_release);
    mark_settled();
    // On the descriptor, as the worker may still be handing the connection to the loop.
    ::shutdown(descriptor(), SHUT_WR);
    hand_to_loop(std::chrono::seconds(2));
  }

  void drain_all() {
    drain_ = std::make_shared<std::array<char, 16384>>();
    drain();
  }

  void mark_settled() {
    {
      std::lock_guard lock(server_->registry_mutex);
      settled_.store(true, std::memory_order_release);
    }
    server_->settled.notify_all();
  }

  void drain() {
    socket_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->close();
      self->drain();
    });
  }

  void close() {
    if (!settled()) mark_settled();
    loop_owned_.store(false, std::memory_order_release);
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
  std::atomic<bool> loop_owned_{false};
  std::atomic<std::int64_t> deadline_{0};
  std::atomic<int> phase_{waiting_for_request};
  std::atomic<std::int64_t> idle_since_{0};
  std::atomic<bool> marked_{false};  // asked to close since it last turned idle
  std::atomic<bool> victim_{false};  // closing to make room, or ended while asked to
  std::atomic<bool> timed_out_{false};
  std::atomic<bool> answered_once_{false};
  std::atomic<bool> settled_{false};  // closing: it answers nothing more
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
  if (evicting.load(std::memory_order_seq_cst)) return;
  std::shared_ptr<HttpConnection> victim;
  bool none_open = false;
  {
    std::lock_guard lock(registry_mutex);
    HttpConnection* oldest = nullptr;
    std::int64_t oldest_since = 0;
    for (HttpConnection* connection : registry) {
      auto since = connection->idle_since();
      if (since && (oldest == nullptr || *since < oldest_since)) {
        oldest = connection;
        oldest_since = *since;
      }
    }
    // One whose last reference is going away right now is on its way out anyway, and its end
    // makes the room. The reference taken here may become the last one, so it is let go only after
    // the lock.
    if (oldest != nullptr) victim = oldest->weak_from_this().lock();
    if (victim) {
      evicting.store(true, std::memory_order_seq_cst);
      victim->evict();
    }
    none_open = registry.empty();
  }
  // Every connection is busy: the first that turns idle or ends makes room. When the descriptors
  // are held by others than this server's connections, nothing of its own can free one, so it
  // tries again in a moment instead.
  if (!victim && for_descriptors && none_open) retry_later();
}

void HttpServer::Impl::settle_connections() {
  // The connections are asked on their own loops, and once more with each step; their answers
  // come through `settled`.
  auto ask = [this](bool new_too, bool cut) {
    // A reference taken here may become the last one, so they are let go only after the lock.
    std::vector<std::shared_ptr<HttpConnection>> held;
    std::lock_guard lock(registry_mutex);
    for (HttpConnection* connection : registry) {
      if (connection->settled()) continue;
      // One whose last reference is going away right now settles by its end.
      if (auto one = connection->weak_from_this().lock()) {
        one->settle(new_too, cut);
        held.push_back(std::move(one));
      }
    }
  };
  auto all_settled = [this] {
    return std::ranges::all_of(registry, [](const HttpConnection* connection) { return connection->settled(); });
  };
  auto wait = [&](std::chrono::milliseconds limit) {
    std::unique_lock lock(registry_mutex);
    return settled.wait_for(lock, limit, all_settled);
  };
  const auto start = Clock::now();
  ask(false, false);
  if (wait(pause_grace_for_new)) return;
  ask(true, false);
  if (wait(std::chrono::duration_cast<std::chrono::milliseconds>(pause_settle_limit - (Clock::now() - start)))) return;
  ask(true, true);
  // The cuts run on the loops between two handlers.
  (void)wait(std::chrono::seconds(1));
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
  loop.sweeper.expires_after(sweep_period);
  loop.sweeper.async_wait([this, &loop](beast::error_code error) {
    if (error) return;
    auto now = Clock::now();
    std::erase_if(loop.connections, [now](const std::weak_ptr<HttpConnection>& weak) {
      auto connection = weak.lock();
      if (!connection) return true;
      if (connection->overdue(now)) connection->time_out();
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

Status HttpServer::pause_accepting() {
  Impl& impl = *impl_;
  auto paused = on_accepting_loop(impl, [&impl]() -> Status {
    impl.paused.store(true, std::memory_order_seq_cst);
    // The pending accept ends with operation_aborted; the listener stays open and bound, and
    // connections that arrive meanwhile wait in its backlog for whoever accepts next.
    beast::error_code ignored;
    impl.acceptor->cancel(ignored);
    return {};
  });
  if (!paused) return paused;
  impl.settle_connections();
  return {};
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
  impl.max_connections = impl.options.max_connections;
  if (impl.max_connections == 0) {
    // Each connection may hold a file as well as its socket, and both servers share the limit.
    rlimit limit{};
    rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    if (soft == RLIM_INFINITY) soft = 1u << 20;
    impl.max_connections = std::clamp<std::size_t>(static_cast<std::size_t>(soft / 8), 32, 2048);
  }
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
