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
// descriptors: a newcomer that finds the cap reached waits in the listener's queue while the
// connection idle longest closes, and is taken only once it has (when every connection is busy, the
// first that turns idle or ends makes room). A process that runs out of descriptors before the cap
// makes room the same way.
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
  std::uint64_t evictions = 0;  // idle connections closed to make room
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
  // it meanwhile. Then each open connection finishes what it holds (an answer going out, a request
  // read or begun, which is answered with "Connection: close") and closes, and the pause returns
  // once all have, or after a few seconds, when what is left unanswered is cut off: from then on
  // this server answers nothing until it accepts again, so nothing it answers was found in a
  // folder changed after the pause. A client sends its next request again on a new connection,
  // which waits in the listener's queue. Then accepts again on the same socket.
  Status pause_accepting();
  Status resume_accepting();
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
