// The plugin routes: the enabled list, plugin files, the host script, enabling and the hub hooks.
#include <sys/stat.h>

#include "bridge/bridge_routes.hpp"
#include "static_server/server_fixture.hpp"

namespace vessmark::test {
namespace {

// Lays out shipped plugins before the server starts. "demo" has a full manifest, odd files and
// links. "plain" has a minimal manifest. "broken" names a main file that does not exist. "fifo"
// has a FIFO as its manifest.
class PluginRoutesTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    fs::path demo = roots->shipped / "demo";
    write_text(demo / "manifest.json",
               "{\"id\":\"demo\",\"name\":\"Demo\",\"version\":\"1.0\",\"description\":\"d\",\"permissions\":[\"chat\"],"
               "\"config\":{\"a\":1}}");
    write_text(demo / "main.js", "shipped main");
    write_text(demo / "data" / "conf.json", "{}");
    // An upper-case name; the file cases show it is served as text/javascript, not JSON.
    write_text(demo / "DATA.JSON", "upper");
    write_text(demo / "lib" / "util.js", "util");
    write_text(roots->shipped / "plain" / "manifest.json", "{\"id\":\"plain\",\"name\":\"Plain\"}");
    write_text(roots->shipped / "plain" / "main.js", "plain main");
    write_text(roots->shipped / "broken" / "manifest.json", "{\"id\":\"broken\",\"name\":\"Broken\",\"main\":\"x.js\"}");
    write_text(root / "outside.js", "outside");
    // A link from inside demo to a file outside the plugin folder, which must not be served.
    fs::create_symlink(root / "outside.js", demo / "escape.js");
    // Links that stay inside the folder are served, as in the client folder.
    fs::create_symlink(demo / "lib" / "util.js", demo / "absolute.js");
    // A relative link that leaves demo and comes back into it, which resolves inside and is
    // served.
    fs::create_symlink("../demo/lib/util.js", demo / "round-trip.js");
    ::mkfifo((demo / "pipe.js").c_str(), 0600);
    // A plugin whose manifest is a FIFO is no valid plugin, and reading it blocks nothing.
    fs::create_directories(roots->shipped / "fifo");
    ::mkfifo((roots->shipped / "fifo" / "manifest.json").c_str(), 0600);
    // All four are enabled, so "broken" and "fifo" test refusal of invalid plugins rather than
    // disabled ones.
    enable({"demo", "plain", "broken", "fifo"});
    port = start_live();
  }
  // Replaces the whole enabled list through a copy of the stored config.
  void enable(std::vector<std::string> ids) {
    LauncherConfig config = state->config.get();
    config.enabled_plugins = std::move(ids);
    state->config.set(config);
  }
  std::uint16_t port = 0;
};

// Only demo and plain are listed, with keys in sorted order. Plain gets defaults: main "main.js",
// a null config, empty description and version, and no permissions. Broken and fifo are left out
// although enabled.
TEST_F(PluginRoutesTest, ListsTheEnabledValidPlugins) {
  RawResponse list = request(port, "GET", "/launcher/plugins");
  EXPECT_EQ(list.body,
            "{\"plugins\":[{\"config\":{\"a\":1},\"description\":\"d\",\"id\":\"demo\",\"main\":\"main.js\",\"name\":"
            "\"Demo\",\"permissions\":[\"chat\"],\"version\":\"1.0\"},{\"config\":null,\"description\":\"\",\"id\":"
            "\"plain\",\"main\":\"main.js\",\"name\":\"Plain\",\"permissions\":[],\"version\":\"\"}]}");
  enable({});
  EXPECT_EQ(request(port, "GET", "/launcher/plugins").body, "{\"plugins\":[]}");
}

// A leading "./" segment, "..", encoded dots, an encoded backslash, a drive-like "C:" and links
// leading outside all give 404. An inner "./", and links that stay inside, are served.
TEST_F(PluginRoutesTest, ServesFilesOfEnabledPluginsOnlyFromInsideTheirFolder) {
  const struct {
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/launcher/plugins/demo/main.js", 200, "text/javascript", "shipped main"},
      {"/launcher/plugins/demo/data/conf.json", 200, "application/json", "{}"},
      {"/launcher/plugins/demo/DATA.JSON", 200, "text/javascript", "upper"},
      {"/launcher/plugins/demo/lib/./util.js", 200, "text/javascript", "util"},
      {"/launcher/plugins/demo", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/../x.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/%2e%2e/%2e%2e/outside.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/./main.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/a%5Cb.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/C:x.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/missing.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/escape.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/..%2F..%2Foutside.js/x", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/broken/manifest.json", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/absolute.js", 200, "text/javascript", "util"},
      {"/launcher/plugins/demo/round-trip.js", 200, "text/javascript", "util"},
      {"/launcher/plugins/demo/pipe.js", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/fifo/manifest.json", 404, "application/json", "{\"error\":\"not found\"}"},
      {"/launcher/plugins/demo/lib", 500, "application/json", "{\"error\":\"Is a directory (os error 21)\"}"},
  };
  // The path is printed with each failing expectation.
  for (const auto& c : cases) {
    RawResponse response = request(port, "GET", c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.header("Content-Type").value_or(""), c.type) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    // Every served plugin file carries the script-only policy and no-store.
    if (c.status == 200) {
      EXPECT_EQ(response.header("Content-Security-Policy"), "default-src 'none'; script-src 'self'");
      EXPECT_EQ(response.header("Cache-Control"), "no-store");
    }
  }
  // A user copy with the same id wins; a plugin that is not enabled serves nothing.
  write_text(roots->user / "demo" / "manifest.json", "{\"id\":\"demo\",\"name\":\"Demo\"}");
  write_text(roots->user / "demo" / "main.js", "user main");
  EXPECT_EQ(request(port, "GET", "/launcher/plugins/demo/main.js").body, "user main");
  // Once demo is no longer enabled, even its existing files answer 404.
  enable({"plain"});
  EXPECT_EQ(request(port, "GET", "/launcher/plugins/demo/main.js").status, 404);
}

// The first three headers are fixed in order: type, policy, then cache.
TEST_F(PluginRoutesTest, ServesTheHostScriptWithScriptHeaders) {
  RawResponse script = request(port, "GET", "/launcher/plugin-host.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, plugin_host_script());
  ASSERT_GE(script.headers.size(), 3u);  // type, policy, cache, then the server's own headers
  EXPECT_EQ(script.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/javascript"}));
  EXPECT_EQ(script.headers[1].second, "default-src 'none'; script-src 'self'");
  EXPECT_EQ(script.headers[2].second, "no-store");
}

// Writes an empty launcher.json so the change can be checked on disk below.
TEST_F(PluginRoutesTest, EnablesAndDisablesInstalledPlugins) {
  ASSERT_TRUE(write_file_at(root / "launcher.json", "{}"));
  enable({"demo", "plain"});
  // Enabling demo when it is already first in [demo, plain] moves it to the end, giving [plain,
  // demo].
  EXPECT_EQ(post(port, "/launcher/plugins/enable", "{\"id\":\"demo\",\"enabled\":true}").body, "{\"ok\":true}");
  EXPECT_EQ(state->config.get().enabled_plugins, (std::vector<std::string>{"plain", "demo"}));
  // The array form [id, enabled] is accepted; disabling removes the id.
  EXPECT_EQ(post(port, "/launcher/plugins/enable", "[\"plain\",false]").body, "{\"ok\":true}");
  EXPECT_EQ(state->config.get().enabled_plugins, (std::vector<std::string>{"demo"}));
  EXPECT_NE(read_text(root / "launcher.json").find("\"demo\""), std::string::npos);

  RawResponse missing = post(port, "/launcher/plugins/enable", "{\"id\":\"demo\"}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "{\"error\":\"missing field `enabled` at line 1 column 13\"}");
  // An unknown id is refused with 404 even when disabling.
  RawResponse unknown = post(port, "/launcher/plugins/enable", "{\"id\":\"nope\",\"enabled\":false}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"error\":\"no plugin called nope\"}");
  // Enabling an installed but invalid plugin is refused with 404 as well.
  EXPECT_EQ(post(port, "/launcher/plugins/enable", "{\"id\":\"broken\",\"enabled\":true}").status, 404);
}

// With no hooks set, both hub routes answer 404.
TEST_F(PluginRoutesTest, HubRoutesGoThroughTheirHooks) {
  const std::string token = "x-kvo-launcher: " + bridge->token + "\r\n";
  EXPECT_EQ(request(port, "GET", "/launcher/plugins/all", token).status, 404);
  EXPECT_EQ(post(port, "/launcher/hub/install", "{\"id\":\"x\"}").status, 404);

  // A failing list hook still answers with an empty plugin list next to the error text.
  bridge->hooks.build_hub_list.set([]() -> Result<json::Free> { return fail("plugins are not ready"); });
  EXPECT_EQ(request(port, "GET", "/launcher/plugins/all", token).body,
            "{\"error\":\"plugins are not ready\",\"plugins\":[]}");
  // A failure from the install hook is answered with 409 and its text.
  bridge->hooks.hub_install.set([](const std::string& id) -> Status {
    if (id == "busy") return fail("the Plugin Hub is busy with another install");
    return {};
  });
  EXPECT_EQ(post(port, "/launcher/hub/install", "{\"id\":\"ok\"}").body, "{\"ok\":true}");
  RawResponse busy = post(port, "/launcher/hub/install", "{\"id\":\"busy\"}");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "{\"error\":\"the Plugin Hub is busy with another install\"}");
  EXPECT_EQ(post(port, "/launcher/hub/install", "{}").body, "{\"error\":\"missing field `id` at line 1 column 2\"}");
}

}  // namespace
}  // namespace vessmark::test
