#pragma once
// What the local server's benchmarks share: a scratch folder, the launcher's server serving a
// client folder on loopback, and connections to 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "bridge/bridge_state.hpp"
#include "hub/installed_plugins.hpp"
#include "presence/presence_state.hpp"
#include "static_server/static_server.hpp"
#include "updater/client_channel.hpp"

namespace vessmark::bench {

// A new folder under the temporary folder, removed with all it holds at the end. A benchmark
// that cannot make one ends with the reason.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vessmark-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::fprintf(stderr, "no scratch folder: %s\n", std::strerror(errno));
      std::exit(1);
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The launcher's local server for the live channel on a port the system picks, serving `dist`
// with the bridge set up as the launcher does (no window, no Discord, plugin folders in `root`).
class LauncherServer {
 public:
  // Null, with the reason on stderr, when it cannot start.
  static std::unique_ptr<LauncherServer> start(const std::filesystem::path& root, const std::filesystem::path& dist) {
    auto presence = create_presence_state(nullptr);
    std::unique_ptr<LauncherServer> launcher(new LauncherServer(presence));
    auto live = create_client_channel(nullptr, "live", root / "client", dist, "bundled", std::nullopt);
    auto roots = create_plugin_roots(root / "plugins", root / "user-plugins");
    auto bridge = create_bridge_state(nullptr, &launcher->state_, live, live, presence, roots, {}, "0.0.0");
    auto server = StaticServer::start(live->current, 0, bridge, "live");
    if (!server) {
      std::fprintf(stderr, "launcher server: %s\n", server.error().c_str());
      return nullptr;
    }
    launcher->server_ = std::move(*server);
    return launcher;
  }

  std::uint16_t port() const { return server_->port(); }
  // Stops the server and joins its workers.
  void stop() { server_->stop(); }

 private:
  explicit LauncherServer(std::shared_ptr<PresenceState> presence) : state_(std::move(presence)) {}

  AppState state_;  // the bridge keeps its address: it outlives the server
  std::unique_ptr<StaticServer> server_;
};

// A socket connected to 127.0.0.1:`port`, or -1. A `receive_window` above 0 shrinks the receive
// buffer first, so that the server can push little before it must wait for this reader; a read
// never waits longer than 10 s.
inline int connect_loopback(std::uint16_t port, int receive_window = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_window > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_window, sizeof(receive_window));
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vessmark::bench
