#pragma once
// Each client channel's local HTTP server on 127.0.0.1: four workers taking complete requests
// from one shared queue, each running the request pipeline on one request at a time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "static_server/http_server.hpp"
#include "static_server/request_pipeline.hpp"

namespace vessmark {

inline constexpr int static_server_workers = 4;

// The channel's place in the list of lent listeners (live first, then beta), the same in every
// release; nothing for a channel that lends none. Any thread.
std::optional<std::size_t> lent_listener_place(std::string_view channel);

// The line written to standard error when the channel's own port is taken.
std::string port_taken_line(std::uint16_t port, const std::string& bind_error);

// A running server with its workers. The launcher never stops its servers; tests do.
class StaticServer {
 public:
  ~StaticServer();
  std::uint16_t port() const { return context_.port; }
  // The server under it. Any thread.
  const std::shared_ptr<HttpServer>& http() const { return server_; }
  // Any thread. The connections open now.
  std::size_t open_connections() const { return server_->open_connections(); }
  // Any thread but a worker: stops the server and joins its workers.
  void stop();

  // Serves on the listener lent in the channel's place (on whatever port it listens), or binds
  // `port` (falling back to a port that the system picks, with the standard-error line), then
  // starts the workers. Any thread.
  static Result<std::unique_ptr<StaticServer>> start(std::shared_ptr<ServedFolder> served, std::uint16_t port,
                                                     std::shared_ptr<BridgeState> bridge, std::string channel,
                                                     HttpServerOptions options = {});

 private:
  StaticServer() = default;
  std::shared_ptr<HttpServer> server_;
  WorkerContext context_;
  std::vector<std::thread> workers_;
};

// What the setup hook calls: starts the server with detached workers and returns the bound port,
// or the second bind's error text. Any thread.
Result<std::uint16_t> start_static_server(std::shared_ptr<ServedFolder> served, std::uint16_t port,
                                          std::shared_ptr<BridgeState> bridge, std::string channel);

// Stops every server accepting, then lets them all settle at once (HttpServer::settle_connections);
// when one cannot stop, every server accepts again and its failure is returned. Any thread but a
// server's.
Status pause_together(std::span<const std::shared_ptr<HttpServer>> servers);

// The servers that start_static_server started lend their listening sockets to a launcher that
// replaces this one: they stop accepting, and the sockets stay open, so their ports are never free
// for another program, a port the system chose as much as the channel's own. All stop accepting
// first, then all settle at once: it returns once no open connection of theirs holds a request not
// yet resolved to an answer (HttpServer::settle_connections); answers going out go on. The
// descriptors to pass on, in the servers' places, or the first failure (every server accepts again
// then). Any thread but a server's.
Result<std::vector<int>> lend_static_server_ports();
// Once the launcher that replaces this one serves on the lent listeners: waits until the answers
// that this launcher's servers are still sending have gone out (or their readers stopped), at most
// `limit`, having let its own copies of the listeners go. Any thread but a server's.
void finish_static_server_answers(std::chrono::milliseconds limit);
// They accept again on the same sockets, once the new launcher has ended; the first failure, the
// others are still tried. Any thread but a server's.
Status take_static_server_ports_back();
// The listeners for a launcher started in this process's place, in their places: where a server of
// start_static_server serves, its listener (the server stops accepting, as for
// lend_static_server_ports; take_static_server_ports_back undoes it), elsewhere the one this
// launcher was lent that no server took; -1 in a place with neither. Any thread but a server's.
std::vector<int> listeners_to_pass_on();
// Whether one of them accepts connections on 127.0.0.1:port at this moment. Any thread.
bool static_server_listens_on(std::uint16_t port);

// The loop of one worker thread; returns when the server hands it nothing (listener failed or
// server stopped).
void serve_static_requests(const std::shared_ptr<HttpServer>& server, const WorkerContext& context);

}  // namespace vessmark
