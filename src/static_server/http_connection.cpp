#include "static_server/http_connection.hpp"

#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/os_error.hpp"
#include "static_server/crowd_memory.hpp"

namespace vessmark {

namespace {

constexpr std::size_t header_limit = 16 * 1024;
// What one read of a head takes from the socket at most; more than the header limit, so that a
// head over it is refused at once.
constexpr std::size_t head_read_size = header_limit + 1024;

}  // namespace

HttpConnection::HttpConnection(tcp::socket socket, HttpServer::Impl* server, Loop* loop)
    : socket_(std::move(socket)), state_(Clock::now(), server->limits), server_(server), loop_(loop) {
  std::lock_guard lock(server_->registry_mutex);
  server_->registry.push_back(this);
  registered_ = std::prev(server_->registry.end());
  server_->most_open = std::max(server_->most_open, server_->registry.size());
  server_->most_since_given_back = std::max(server_->most_since_given_back, server_->registry.size());
}

HttpConnection::~HttpConnection() {
  bool give_back = false;
  {
    std::lock_guard lock(server_->registry_mutex);
    server_->registry.erase(registered_);
    give_back = give_memory_back(server_->registry.size(), server_->most_since_given_back);
    if (give_back) server_->most_since_given_back = server_->registry.size();
  }
  // A crowd has left: what its connections used and the C library keeps free goes back to the
  // system, in every thread's arena.
  if (give_back) ::malloc_trim(0);
  server_->settled.notify_all();
  server_->connection_ended(state_);
}

void HttpConnection::sweep(Clock::time_point now) {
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

void HttpConnection::evict() {
  // Bytes that come before the close is decided unmark it, so it may be asked again meanwhile:
  // each ask is answered once, by a decline or by the end (room_asks.hpp).
  server_->room_asks.ask(state_);
  net::post(socket_.get_executor(), [self = shared_from_this()] {
    const ConnectionFacts facts = self->state_.facts();
    // On its way out already: its end answers.
    if (!self->socket_.is_open()) return;
    const bool head_complete = facts.phase == ConnectionPhase::reading_head && self->parser_->is_header_done();
    if (!still_makes_room(facts, head_complete, self->request_begun())) {
      return self->server_->eviction_declined(self->state_);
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

void HttpConnection::settle(ServerTime pause_began) {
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

void HttpConnection::start() {
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
    self->loop_->connections.push_back(self);
    self->read_header(true);
  });
}

void HttpConnection::answer(ServerResponse response, bool close_after) {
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

// Bytes of a request wait in the socket: an idle connection has read none of them yet, one that
// reads a head has not read these.
bool HttpConnection::request_begun() {
  int waiting = 0;
  return ::ioctl(descriptor(), FIONREAD, &waiting) == 0 && waiting > 0;
}

// On the event loop, or on the worker as its last act with the connection. While it waits for a
// request it only waits for the socket to have bytes and reads none: a read that had taken a
// request into the buffer, with its handler still queued behind an eviction, would leave the
// socket empty, and the cap would close a connection whose request had arrived.
void HttpConnection::read_header(bool first) {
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
void HttpConnection::read_head() {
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

void HttpConnection::on_header(beast::error_code error) {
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

void HttpConnection::read_body() {
  pacing_ = true;
  state_.body_begun(Clock::now(), parser_->get().body().size() + buffer_.size());
  parser_->body_limit(limit_);
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_body(error); });
}

void HttpConnection::on_body(beast::error_code error) {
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

void HttpConnection::queue(bool close_after) {
  pacing_ = false;
  state_.queued();
  server_->enqueue(PendingRequest(shared_from_this(), std::move(request_), close_after));
}

// On the loop: waits until the socket takes more, sends what it takes, and so on. Nothing is
// buffered here, and a client that keeps reading keeps its time.
void HttpConnection::write_rest(const std::shared_ptr<Wire>& wire, bool close_after) {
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
void HttpConnection::time_out(ConnectionPhase phase) {
  if (phase == ConnectionPhase::reading_body) {
    timed_out_.store(true, std::memory_order_release);
    ::shutdown(descriptor(), SHUT_RD);
  } else {
    ::shutdown(descriptor(), SHUT_RDWR);
  }
}

void HttpConnection::send_and_close(std::string text) {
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
void HttpConnection::linger() {
  begin_linger();
  drain_all();
}

// The first half of linger, for a connection whose wait for a request is still pending.
void HttpConnection::begin_linger() {
  closing(Clock::now());
  // On the descriptor, as the worker may still be handing the connection to the loop.
  ::shutdown(descriptor(), SHUT_WR);
}

void HttpConnection::drain_all() {
  drain_ = std::make_shared<std::array<char, 16384>>();
  drain();
}

void HttpConnection::drain() {
  socket_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) return self->close();
    self->drain();
  });
}

// It answers nothing more; a pause that waits for it hears of it.
void HttpConnection::closing(ServerTime now) {
  if (state_.phase() == ConnectionPhase::closing) return;
  state_.closing(now);
  server_->pause_progress();
}

void HttpConnection::close() {
  closing(Clock::now());
  state_.released();
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}
void PendingRequest::respond(ServerResponse response) {
  if (answered_ || !connection_) return;
  answered_ = true;
  connection_->answer(std::move(response), close_after_);
}

}  // namespace vessmark
