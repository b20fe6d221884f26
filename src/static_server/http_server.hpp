#pragma once
// The embedded HTTP/1.1 server under each channel's local server, on Boost.Beast/Asio. Its own
// threads accept connections and read requests (header, then the body up to the limit the
// pipeline asks for) and queue complete requests; any number of worker threads take them from the
// one shared queue and answer them. A worker sends its answer as far as the socket takes it at
// once and leaves the rest to the server's threads, so a client that reads slowly never holds a
// worker; neither does one that sends slowly, since requests are read before a worker sees them.
// A file answer is sent from the file in small pieces as the socket takes them, so slow readers
// cost no memory (and every send goes through the platform's sockets: a client gone mid-file fails
// the send instead of raising SIGPIPE in a process that may not ignore it); and
// the number of open connections is capped, so idle clients cannot use up the process's
// descriptors: a newcomer that finds the cap reached waits in the listener's queue while a
// connection makes room, and is taken only once it has closed; as many make room at once as
// newcomers wait. Which ones (connection_rules.hpp): those idle longest after an answer; else those
// that have sent nothing, or whose head has been arriving, longest, once past a short grace (a
// local client writes its request at once); else answers whose readers went slower than a least
// pace. A request whose head arrived whole is never closed for room. A body that comes slower than the least pace is cut, and a head has a time limit
// of its own, so slow clients hold no place for long and a newcomer's wait at the cap has a bound.
// A process that runs out of descriptors before the cap makes room the same way.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_message.hpp"
#include "core/result.hpp"

namespace vessmark {

class HttpConnection;

// One queued request and the way back to its connection.
class PendingRequest {
 public:
  PendingRequest(std::shared_ptr<HttpConnection> connection, ServerRequest request, bool close_after)
      : connection_(std::move(connection)), request_(std::move(request)), close_after_(close_after) {}
  const ServerRequest& request() const { return request_; }
  // Any thread, once. Hands the answer to the connection, which writes it and reads the next
  // request (or closes when the request asked for it or its body was left unread).
  void respond(ServerResponse response);

 private:
  std::shared_ptr<HttpConnection> connection_;
  ServerRequest request_;
  bool close_after_;
  bool answered_ = false;
};

struct HttpServerOptions {
  // What to read of the body before queueing the request; it sees the request without body and
  // may mark it (a place it took for the request). Unset: no body is read.
  std::function<BodyRead(ServerRequest& head)> body_limit;
  // The time a client has to send one whole request (header and body), and the longest pause
  // while it takes an answer.
  std::chrono::milliseconds request_time_limit{30'000};
  // The time a request's head has from its first byte to its end. A local client writes a head at
  // once, so a head that takes longer comes from a client that holds its place on purpose.
  std::chrono::milliseconds head_time_limit{5'000};
  // At the cap, once no connection is idle, the one that has sent nothing, or whose head has been
  // arriving, longest is closed for a newcomer once it has been so for this long.
  std::chrono::milliseconds head_grace_at_cap{1'000};
  // The least pace of a body: each interval brings at least this many bytes (or the body's end),
  // or the body is cut and its request answered as one that ran out of time. At the cap, when
  // nothing else can make room, an answer whose reader took less over its last interval gives up
  // its place.
  std::chrono::milliseconds body_pace_interval{2'000};
  std::size_t body_pace_bytes = 4096;
  int io_threads = 4;
  // What the server's own threads are called (at most 15 bytes are kept).
  std::string thread_name = "http-io";
  // Open connections at most; 0: an eighth of the process's descriptor limit, between 32 and 2048.
  std::size_t max_connections = 0;
};

// What a server has done since it started, for tests and benchmarks.
struct HttpServerCounts {
  std::size_t open = 0;         // connections open now
  std::size_t most_open = 0;    // the most that were open at once
  std::uint64_t accepts = 0;    // calls to accept on the listener, whether they took a connection or not
  std::uint64_t wakeups = 0;    // turns of the accepting loop to the listener
  std::uint64_t evictions = 0;  // connections closed to make room: idle, silent, a head that lags, a slow answer
  std::uint64_t lagging_heads_closed = 0;  // of those, connections whose head had begun to arrive
  std::uint64_t slow_bodies_cut = 0;       // bodies cut for coming slower than the least pace
  std::uint64_t slow_answers_cut = 0;      // answers cut at the cap for going slower than the least pace
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
 public:
  // Binds 127.0.0.1:port (0: the system picks); the system's text on failure. Any thread.
  static Result<std::shared_ptr<HttpServer>> bind(std::uint16_t port, HttpServerOptions options);
  // Serves on `listener`, a listening socket on 127.0.0.1 that the caller has checked and hands over
  // (it is closed with the server, or at once on failure). Any thread.
  static Result<std::shared_ptr<HttpServer>> adopt(int listener, HttpServerOptions options);
  // Starts accepting and the server's threads. Any thread, once.
  void run();
  ~HttpServer();

  std::uint16_t port() const { return port_; }
  // Any thread. The connections open now.
  std::size_t open_connections() const;
  // Any thread.
  HttpServerCounts counts() const;
  // Any thread. The next complete request, waiting while there is none; nothing once the
  // listener has failed (one waiting worker per failure) or the server was stopped.
  std::optional<PendingRequest> next();
  // Any thread. Stops accepting and reading, wakes every waiting worker with nothing, and joins
  // the server's threads. Not called from a server thread.
  void stop();
  // Any thread but a server thread, once running. Stops accepting while the listening socket stays
  // open, so that no other process can bind the port: a launcher that replaces this one accepts on
  // it meanwhile. Connections that arrive wait in the listener's queue for whoever accepts next.
  Status stop_accepting();
  // Any thread but a server thread, once it stopped accepting. Returns once no open connection holds
  // a request that is not yet resolved to an answer: the install may then change the folder that
  // requests are resolved in. A connection idle after an answer closes at once, one that has sent
  // nothing once it has been silent a moment (a local client sends its request as it connects), and
  // one whose request has begun is answered with "Connection: close" and closes; an answer going out
  // (from a file opened before, or from memory) goes on to its end, then its connection closes.
  // What is still unresolved after a few seconds is cut off: from then on this server answers
  // nothing until it accepts again, so nothing it answers was found in a folder changed after the
  // pause. A client sends its next request again on a new connection, which waits in the
  // listener's queue.
  void settle_connections();
  // Both, one after the other.
  Status pause_accepting();
  // Then accepts again on the same socket.
  Status resume_accepting();
  // Any thread but a server thread, once paused, for a server whose listener another launcher holds
  // now: closes this server's listener and waits until each answer going out has gone at its
  // reader's pace, however it pauses, or its reader has taken nothing for the request time limit
  // (it has stopped for good and is cut then), or `limit` has passed.
  void finish_answers(std::chrono::milliseconds limit);
  // The listening socket, to lend to a program this process starts; this server keeps it open.
  int listener_descriptor() const;
  // Whether the server accepts connections now: running, neither paused nor stopped. Any thread.
  bool accepting() const;

  struct Impl;

 private:
  HttpServer() = default;
  // A server with its loops and an acceptor that holds no socket yet.
  static std::shared_ptr<HttpServer> unbound(HttpServerOptions options);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace vessmark
