#include "static_server/static_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "core/thread_name.hpp"
#include "static_server/lent_listeners.hpp"

namespace vessmark {

std::optional<std::size_t> lent_listener_place(std::string_view channel) {
  if (channel == "live") return 0;
  if (channel == "beta") return 1;
  return std::nullopt;
}

std::string port_taken_line(std::uint16_t port, const std::string& bind_error) {
  return "client port " + std::to_string(port) + " is taken (" + bind_error +
         "); serving on an ephemeral port, so the game's saved settings won't carry over this run";
}

void serve_static_requests(const std::shared_ptr<HttpServer>& server, const WorkerContext& context) {
  while (auto pending = server->next()) {
    ServerResponse response;
    try {
      response = handle_request(context, pending->request());
    } catch (...) {
      // A request that could not be answered gets 500 with an empty body; the worker goes on.
      response = ServerResponse{500, {}, {}, nullptr};
    }
    pending->respond(std::move(response));
  }
}

Result<std::unique_ptr<StaticServer>> StaticServer::start(std::shared_ptr<ServedFolder> served, std::uint16_t port,
                                                          std::shared_ptr<BridgeState> bridge, std::string channel,
                                                          HttpServerOptions options) {
  std::unique_ptr<StaticServer> result(new StaticServer());
  result->context_.bridge = std::move(bridge);
  result->context_.channel = std::move(channel);
  result->context_.served = std::move(served);
  // The body limit needs the bound port (for the Host check), which the context holds once bound.
  const WorkerContext* context = &result->context_;
  options.body_limit = [context](ServerRequest& head) { return body_read_limit(*context, head); };
  options.thread_name = result->context_.channel + "-http-io";
  // A listener that the launcher this one replaces lent for this server is used as it is: binding
  // would fail, since that launcher still holds it too. It may be on another port than `port`, one
  // the system chose when that launcher found `port` taken: the game goes on at the same address.
  Result<std::shared_ptr<HttpServer>> server = fail("no listener was lent");
  const auto place = lent_listener_place(result->context_.channel);
  if (auto lent = place ? take_lent_listener(*place) : std::nullopt) server = HttpServer::adopt(*lent, options);
  if (!server) server = HttpServer::bind(port, options);
  if (!server) {
    std::fprintf(stderr, "%s\n", port_taken_line(port, server.error()).c_str());
    server = HttpServer::bind(0, options);
    if (!server) return fail(server.error());
  }
  result->server_ = *server;
  result->context_.port = result->server_->port();
  result->server_->run();
  for (int i = 0; i < static_server_workers; ++i) {
    result->workers_.emplace_back([server = result->server_, context = result->context_] {
      name_this_thread((context.channel + "-worker").c_str());
      serve_static_requests(server, context);
    });
  }
  return result;
}

StaticServer::~StaticServer() { stop(); }

void StaticServer::stop() {
  if (server_) server_->stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

namespace {

// The servers of start_static_server, for the hand-over of their listeners, with their places in
// the list of lent listeners.
struct Started {
  std::shared_ptr<HttpServer> server;
  std::optional<std::size_t> place;
};
std::mutex started_mutex;
std::vector<Started> started;  // guarded by started_mutex

// The started servers that lend their listeners, in their places: the first place onwards, up to
// the first that no server fills.
std::vector<std::shared_ptr<HttpServer>> lenders() {
  std::vector<std::shared_ptr<HttpServer>> in_places;
  while (true) {
    const auto found = std::ranges::find(started, std::optional(in_places.size()), &Started::place);
    if (found == started.end()) return in_places;
    in_places.push_back(found->server);
  }
}

// Servers that have stopped accepting settle at once, so that the pause lasts as long as the
// slowest server's, not as long as all of theirs added up.
void settle_together(std::span<const std::shared_ptr<HttpServer>> servers) {
  std::vector<std::jthread> settling;
  for (const auto& server : servers) settling.emplace_back([server] { server->settle_connections(); });
}

}  // namespace

Status pause_together(std::span<const std::shared_ptr<HttpServer>> servers) {
  for (const auto& server : servers) {
    if (auto stopped = server->stop_accepting(); !stopped) {
      for (const auto& other : servers) (void)other->resume_accepting();
      return stopped;
    }
  }
  settle_together(servers);
  return {};
}

Result<std::vector<int>> lend_static_server_ports() {
  std::lock_guard lock(started_mutex);
  const auto servers = lenders();
  if (auto paused = pause_together(servers); !paused) return fail(paused.error());
  std::vector<int> lent;
  for (const auto& server : servers) lent.push_back(server->listener_descriptor());
  return lent;
}

void finish_static_server_answers(std::chrono::milliseconds limit) {
  std::lock_guard lock(started_mutex);
  std::vector<std::jthread> finishing;
  for (const auto& [server, _] : started) finishing.emplace_back([server, limit] { server->finish_answers(limit); });
}

Status take_static_server_ports_back() {
  std::lock_guard lock(started_mutex);
  Status first;
  for (const auto& server : lenders()) {
    if (auto resumed = server->resume_accepting(); !resumed && first) first = resumed;
  }
  return first;
}

std::vector<int> listeners_to_pass_on() {
  std::lock_guard lock(started_mutex);
  const auto servers = lenders();
  const auto kept = kept_lent_listeners();
  std::vector<int> listeners(std::max(servers.size(), kept.size()), -1);
  std::vector<std::shared_ptr<HttpServer>> stopped;
  for (std::size_t place = 0; place < listeners.size(); ++place) {
    if (place < servers.size() && servers[place]->stop_accepting()) {
      listeners[place] = servers[place]->listener_descriptor();
      stopped.push_back(servers[place]);
    } else if (place < kept.size()) {
      listeners[place] = kept[place];
    }
  }
  settle_together(stopped);
  while (!listeners.empty() && listeners.back() < 0) listeners.pop_back();
  return listeners;
}

bool static_server_listens_on(std::uint16_t port) {
  std::lock_guard lock(started_mutex);
  for (const auto& [server, _] : started) {
    if (server->port() == port && server->accepting()) return true;
  }
  return false;
}

Result<std::uint16_t> start_static_server(std::shared_ptr<ServedFolder> served, std::uint16_t port,
                                          std::shared_ptr<BridgeState> bridge, std::string channel) {
  const auto place = lent_listener_place(channel);
  auto server = StaticServer::start(std::move(served), port, std::move(bridge), std::move(channel));
  if (!server) return fail(server.error());
  std::uint16_t bound = (*server)->port();
  {
    std::lock_guard lock(started_mutex);
    started.push_back({(*server)->http(), place});
  }
  // The launcher's servers serve for the rest of the process: nothing stops them.
  (void)server->release();
  return bound;
}

}  // namespace vessmark
