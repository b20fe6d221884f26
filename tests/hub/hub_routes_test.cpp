/*
 * Tests the bridge's Plugin Hub routes end to end over a real loopback connection. The fixture
 * builds two client channels and a bridge state over the HubTest AppState and its plugin roots,
 * connects the hub to that bridge with the test context, and then starts a StaticServer that
 * serves the live channel. request() writes a raw HTTP/1.1 request, with the launcher token header
 * only when asked, and parses the reply.
 */
#include "bridge/hub_hooks.hpp"

#include <gtest/gtest.h>

#include "fixtures/raw_http.hpp"
#include "hub/hub_site.hpp"
#include "presence/presence_state.hpp"
#include "static_server/static_server.hpp"
#include "updater/client_channel.hpp"

namespace vessmark::hub_test {
namespace {

// The bridge's Plugin Hub routes through a running local server, connected to a loopback hub.
class HubRoutesTest : public HubTest {
 protected:
  // The bridge and its hub routes must exist before the server starts, because the server is
  // handed the bridge; port 0 lets the system pick a free port, which request() reads back.
  HubRoutesTest() {
    fs::create_directories(dir_.path() / "dist");
    auto live = create_client_channel(nullptr, "live", dir_.path() / "client", dir_.path() / "dist", "bundled",
                                      std::nullopt);
    auto beta = create_client_channel(nullptr, "beta", dir_.path() / "client-beta", dir_.path() / "dist", "bundled",
                                      std::nullopt);
    BridgeFolders folders{[this]() -> Result<fs::path> { return dir_.path() / "logs"; },
                          [this]() -> Result<fs::path> { return dir_.path() / "Pictures"; }};
    bridge_ = create_bridge_state(nullptr, &state_, live, beta, create_presence_state(nullptr),
                                  state_.plugin_roots.get(), folders, "1.0.0");
    connect_plugin_hub(*bridge_, context_);
    auto started = StaticServer::start(live->current, 0, bridge_, "live");
    // A constructor cannot use ASSERT, so a failed start throws and fails the test.
    if (!started) throw std::runtime_error(started.error());
    local_ = std::move(*started);
  }
  ~HubRoutesTest() override { local_->stop(); }

  test::RawResponse request(const std::string& method, const std::string& target, bool with_token,
                            const std::string& body = "") {
    const std::string port = std::to_string(local_->port());
    // Connection: close makes the server end the exchange, so the raw read has an end; only a POST
    // carries a body and its length.
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n";
    if (with_token) text += "x-kvo-launcher: " + bridge_->token + "\r\n";
    if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return test::parse_response(test::raw_exchange(local_->port(), text));
  }

  std::shared_ptr<BridgeState> bridge_;
  std::unique_ptr<StaticServer> local_;
};

TEST_F(HubRoutesTest, ListInstallAndRemove) {
  write_folder(shipped_ / "shipped", plugin_files("shipped", "1"));
  publish({offer("demo", "1.0.0")});

  // Without the token header the route answers 403.
  EXPECT_EQ(request("GET", "/launcher/plugins/all", false).status, 403);
  auto all = request("GET", "/launcher/plugins/all", true);
  EXPECT_EQ(all.status, 200);
  // The body's keys come out in alphabetical order; demo comes before shipped by name, "Plugin
  // demo" before "Plugin shipped".
  EXPECT_EQ(all.body,
            R"({"error":null,"plugins":[{"author":"","description":"","enabled":false,"id":"demo","installed":false,)"
            R"("latest":"1.0.0","name":"Plugin demo","permissions":[],"problem":null,"removable":false,"source":null,)"
            R"("update":false,"version":null},{"author":"","description":"","enabled":false,"id":"shipped",)"
            R"("installed":true,"latest":null,"name":"Plugin shipped","permissions":[],"problem":null,)"
            R"("removable":false,"source":"bundled","update":false,"version":"1"}]})");

  EXPECT_EQ(request("POST", "/launcher/hub/install", false, R"({"id":"demo"})").status, 403);
  // A refusal by the install answers 409 with its message, and a body without an id answers 400
  // with the parser's message.
  auto refused = request("POST", "/launcher/hub/install", true, R"({"id":"absent"})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"the Plugin Hub has no plugin called absent"})");
  auto bad = request("POST", "/launcher/hub/install", true, R"({"name":"demo"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"missing field `id` at line 1 column 15"})");

  auto installed = request("POST", "/launcher/hub/install", true, R"({"id":"demo"})");
  EXPECT_EQ(installed.status, 200);
  EXPECT_EQ(installed.body, R"({"ok":true})");
  EXPECT_TRUE(fs::exists(user_ / "demo" / ".hub"));
  EXPECT_EQ(enabled(), std::vector<std::string>{"demo"});

  // Removing a shipped plugin still answers 200 but leaves its folder; removing the hub copy
  // deletes it and drops it from the enabled list.
  EXPECT_EQ(request("POST", "/launcher/hub/remove", true, R"({"id":"shipped"})").status, 200);
  EXPECT_TRUE(fs::exists(shipped_ / "shipped"));
  EXPECT_EQ(request("POST", "/launcher/hub/remove", true, R"({"id":"demo"})").status, 200);
  EXPECT_FALSE(fs::exists(user_ / "demo"));
  EXPECT_TRUE(enabled().empty());

  // With the plugin roots cleared, the list still answers 200 and carries the error in the body.
  state_.plugin_roots.set(nullptr);
  auto not_ready = request("GET", "/launcher/plugins/all", true);
  EXPECT_EQ(not_ready.status, 200);
  EXPECT_EQ(not_ready.body, R"({"error":"plugins are not ready","plugins":[]})");
}

}  // namespace
}  // namespace vessmark::hub_test
