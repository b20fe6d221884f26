#pragma once
// One connection of the embedded HTTP/1.1 server (http_server.hpp): it reads requests on its event
// loop, queues each complete one for the workers, and sends their answers as the socket takes them.
//
// A connection is owned by one side at a time: its event loop while it reads a request or writes
// an answer that did not go out at once, or the worker that holds its request. Hand-overs go
// through the request queue (loop to worker) and through the worker's last act (worker to loop),
// so the socket is never used by two threads at once. What it does, and since when, is its state
// record (connection_state.hpp); what happens to it is decided by the rules (connection_rules.hpp).
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "static_server/http_server_impl.hpp"
#include "static_server/http_wire.hpp"

namespace vessmark {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, HttpServer::Impl* server, Loop* loop);
  ~HttpConnection();

  int descriptor() { return socket_.native_handle(); }
  // Any thread.
  ConnectionFacts facts() const { return state_.facts(); }

  // On the connection's loop, at each sweep: a connection whose time is up is shut down (its pending
  // operation then ends and closes it); a body that came slower than the least pace over the last
  // interval is cut like one that ran out of time; an answer's pace is noted, for the cap.
  void sweep(Clock::time_point now);

  // Called with the registry lock held, with a reference to the connection that outlives the
  // lock; the close itself happens on the connection's loop, which alone closes descriptors. It
  // decides there again, from what it has then (still_makes_room): a request that arrived whole is
  // always answered. One that stays is not asked again before it changes or takes more bytes. Either
  // way the server hears of it: the connection's end, or the decline.
  void evict();

  // For a pause, posted to the connection's loop: does what pause_action decides.
  void settle(ServerTime pause_began);

  // Registers it with its loop and waits for its first request.
  void start();

  // On the worker that holds the request. The answer is sent at once as far as the socket takes
  // it; only what is left goes to the event loop, so a slow reader never holds the worker.
  void answer(ServerResponse response, bool close_after);

 private:
  bool request_begun();
  void read_header(bool first = false);
  void read_head();
  void on_header(beast::error_code error);
  void read_body();
  void on_body(beast::error_code error);
  void queue(bool close_after);
  void write_rest(const std::shared_ptr<Wire>& wire, bool close_after);
  void time_out(ConnectionPhase phase);
  void send_and_close(std::string text);
  void linger();
  void begin_linger();
  void drain_all();
  void drain();
  void closing(ServerTime now);
  void close();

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
  std::atomic<bool> timed_out_{false};
  HttpServer::Impl* server_;
  Loop* loop_;
  std::list<HttpConnection*>::iterator registered_;
};

}  // namespace vessmark
