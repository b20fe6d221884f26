// The demo services program answers what the launcher asks of the game's web services.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/app_state.hpp"
#include "commands/verify_account.hpp"
#include "commands/web_requests.hpp"
#include "commands/world_list.hpp"
#include "demo_services.hpp"

namespace vessmark {
namespace {

// The launcher's own fetchers are run against the demo program, so the demo keeps answering in the
// shapes the launcher reads.
TEST(DemoServices, PlayTheGamesWebServices) {
  test::DemoServices demo;
  // An empty base means the program did not start or never printed its "listening on" line.
  ASSERT_FALSE(demo.base().empty()) << "the demo services did not start";

  auto worlds = fetch_world_list(demo.base());
  ASSERT_TRUE(worlds) << worlds.error();
  ASSERT_EQ(worlds->size(), 7u);
  const WorldEntry& first = worlds->front();
  EXPECT_EQ(first.host, "127.0.0.1");
  // The first world points at the demo server itself, its host and port included.
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(first.port), demo.base());
  EXPECT_EQ(first.website_url, demo.base() + "/worlds/1");
  // Every look of the launcher's world list appears at least once.
  auto any = [&](auto has) { return std::ranges::any_of(*worlds, has); };
  EXPECT_TRUE(any([](const WorldEntry& w) { return w.members && w.online && !w.maintenance; }));
  EXPECT_TRUE(any([](const WorldEntry& w) { return !w.members && !w.botting && w.online && w.host == "127.0.0.1"; }));
  EXPECT_TRUE(any([](const WorldEntry& w) { return w.botting && w.online; }));
  EXPECT_TRUE(any([](const WorldEntry& w) { return w.channel == "beta"; }));
  EXPECT_TRUE(any([](const WorldEntry& w) { return w.online && w.maintenance; }));
  EXPECT_TRUE(any([](const WorldEntry& w) { return !w.online; }));

  AppState state;
  state.config.with([&](LauncherConfig& config) {
    // The worlds URL carries a trailing slash while the site URL has none, and both fetches are
    // expected to succeed.
    config.worlds_url = demo.base() + "/";
    config.site_url = demo.base();
  });
  auto news = fetch_news(state);
  ASSERT_TRUE(news) << news.error();
  EXPECT_NE(news->find("\"articles\""), std::string::npos);
  auto status = fetch_status(state);
  ASSERT_TRUE(status) << status.error();
  // Only the demo's known password for ann is accepted.
  EXPECT_EQ(verify_account(demo.base(), "ann", "demo"), true);
  EXPECT_EQ(verify_account(demo.base(), "ann", "wrong"), false);

  auto manifest = get_json(demo.base() + "/client/manifest.json", "manifest");
  ASSERT_TRUE(manifest) << manifest.error();
  // The demo manifest's revision starts with "demo-" and lists two files, sorted by path.
  EXPECT_EQ((*manifest)["revision"].get<std::string>().substr(0, 5), "demo-");
  std::vector<std::string> paths;
  for (const auto& artifact : (*manifest)["artifacts"]) paths.push_back(artifact["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"demo.js", "index.html"}));
  HttpClient client(api_http_options());
  // The manifest is served without a signature file while its files are served.
  EXPECT_EQ(client.get(demo.base() + "/client/manifest.json.sig")->status, 404);
  EXPECT_EQ(client.get(demo.base() + "/client/index.html")->status, 200);
}

}  // namespace
}  // namespace vessmark
