/*
 * A gtest fixture that builds, in SetUp, a fresh temporary folder holding the served dist folder,
 * the live and beta client channels, presence, plugin roots, app state and a bridge state tied to
 * the fake shell. SetUp must run before start_live, start_beta or post, which all read what it
 * built. Each start call serves its channel's current folder on port 0 and returns the port the
 * system gave. request and post write raw HTTP text and parse the reply, and TearDown stops both
 * servers before it deletes the folder.
 */
#pragma once
// A running local server for tests: a temporary served folder, both channels, a bridge state with
// a fake shell, and the server on a port that the system picks. Stopped when the fixture ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "bridge/bridge_state.hpp"
#include "fixtures/raw_http.hpp"
#include "hub/installed_plugins.hpp"
#include "presence/presence_state.hpp"
#include "shell/fake_shell.hpp"
#include "static_server/static_server.hpp"
#include "updater/client_channel.hpp"

namespace vessmark::test {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer. The result is
// made canonical, which resolves any symlinks in the temporary path.
inline fs::path make_temp_folder(const std::string& stem) {
  std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(made);
}

// Any missing parent folders are made first, and an existing file is overwritten.
inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_folder("vessmark-server");
    dist = root / "dist";
    fs::create_directories(dist);
    // Both channels share the one dist folder and differ only in their client folder.
    live = create_client_channel(nullptr, "live", root / "client", dist, "bundled", std::nullopt);
    beta = create_client_channel(nullptr, "beta", root / "client-beta", dist, "bundled", std::nullopt);
    presence = create_presence_state(discord_connector());
    roots = create_plugin_roots(root / "shipped-plugins", root / "user-plugins");
    state = std::make_unique<AppState>(presence);
    state->paths.set(AppPaths{root / "launcher.json", root / "profiles.json"});
    // These lambdas read root each time they are called.
    BridgeFolders folders{[this]() -> Result<fs::path> { return root / "logs"; },
                          [this]() -> Result<fs::path> { return root / "Pictures" / "Vessmark"; }};
    bridge = create_bridge_state(&shell, state.get(), live, beta, presence, roots, folders, "1.2.3-beta.1");
    state->bridge.set(bridge);
  }

  // Where presence finds Discord; none by default.
  virtual std::shared_ptr<DiscordPipeConnector> discord_connector() { return nullptr; }

  // Both servers stop before their served folders are removed. Passing an error_code means a
  // failed removal does not throw.
  void TearDown() override {
    live_server.reset();
    beta_server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Each call replaces any earlier live server and throws with the server's error text if it
  // cannot start.
  std::uint16_t start_live() {
    auto server = StaticServer::start(live->current, 0, bridge, "live");
    if (!server) throw std::runtime_error(server.error());
    live_server = std::move(*server);
    return live_server->port();
  }

  std::uint16_t start_beta() {
    auto server = StaticServer::start(beta->current, 0, bridge, "beta");
    if (!server) throw std::runtime_error(server.error());
    beta_server = std::move(*server);
    return beta_server->port();
  }

  // One request with Connection: close, Host 127.0.0.1:port, and the given extra header lines.
  RawResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& extra = "", const std::string& body = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\n" + extra;
    // A POST always gets a Content-Length, which is 0 when the body is empty.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    // The HEAD flag matters because the answer to a HEAD request carries no body.
    return parse_response(raw_exchange(port, text), method == "HEAD");
  }

  RawResponse post(std::uint16_t port, const std::string& target, const std::string& body = "") {
    return request(port, "POST", target, "x-kvo-launcher: " + bridge->token + "\r\n", body);
  }

  // Members are destroyed in reverse order, so the servers and the bridge, which holds a pointer
  // to shell, go before shell does.
  FakeShell shell;
  fs::path root;
  fs::path dist;
  std::shared_ptr<ClientChannel> live;
  std::shared_ptr<ClientChannel> beta;
  std::shared_ptr<PresenceState> presence;
  std::shared_ptr<PluginRoots> roots;
  std::unique_ptr<AppState> state;
  std::shared_ptr<BridgeState> bridge;
  std::unique_ptr<StaticServer> live_server;
  std::unique_ptr<StaticServer> beta_server;
};

}  // namespace vessmark::test
