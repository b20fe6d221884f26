#pragma once
// Each client channel's local HTTP server on 127.0.0.1: four workers taking complete requests
// from one shared queue, each running the request pipeline on one request at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "static_server/http_server.hpp"
#include "static_server/request_pipeline.hpp"

namespace vessmark {

inline constexpr int static_server_workers = 4;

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

  // Binds (falling back to a port that the system picks, with the standard-error line), then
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

// The servers that start_static_server started let their ports go while a launcher that replaces
// this one starts (two processes cannot listen on one port), and take them back when it does not
// come up. Each answers the first failure; the others are still tried. Any thread but a server's.
Status release_static_server_ports();
Status take_static_server_ports_back();

// The loop of one worker thread; returns when the server hands it nothing (listener failed or
// server stopped).
void serve_static_requests(const std::shared_ptr<HttpServer>& server, const WorkerContext& context);

}  // namespace vessmark
