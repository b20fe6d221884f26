#include "commands/web_requests.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app/app_state.hpp"
#include "fixtures/fixture_server.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;

// The real limit is five seconds; the tests shorten it so a stalled answer ends sooner. Only the
// silent server and the stalled body meet it (the head of that one comes long before it, also on a
// busy machine).
HttpClientOptions quick_options() {
  HttpClientOptions options = api_http_options();
  options.request_timeout = 2s;
  return options;
}

// For answers that must come: a limit no loaded machine reaches, which only turns a fault that
// waits for a stalled body into a failure instead of a hang.
HttpClientOptions patient_options() {
  HttpClientOptions options = api_http_options();
  options.request_timeout = 60s;
  return options;
}

TEST(BaseAddress, DropsOnlyTrailingSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://site.example", "https://site.example/api/status"},
      {"https://site.example///", "https://site.example/api/status"},
      {"https://site.example/base/", "https://site.example/base/api/status"},
      {"https://site.example/ ", "https://site.example/ /api/status"},
      {"", "/api/status"},
  };
  for (const auto& [base, address] : cases) EXPECT_EQ(join_base_address(base, "/api/status"), address) << base;
}

TEST(GetJson, NamesTheServiceOnlyForFailuresBeforeAnAnswer) {
  FixtureServer server;
  server.answer_status("/404", 404);
  server.answer_status("/500", 500);
  server.serve("/300", "{}", 300);
  server.serve("/299", R"({"ok":1})", 299);
  server.serve("/empty", "");
  server.answer_status("/204", 204);
  server.serve("/html", "<html>");
  server.serve("/trailing", "{} x");
  server.stall("/silent");
  server.stall_body("/slow-body", "{}");
  // Error pages are judged by their status, however big or slow their bodies are.
  server.serve_generated("/huge-503", 256ull << 20, 503);
  server.stall_body("/slow-404", "{}", 404);

  std::uint16_t closed_port = 0;
  {
    FixtureServer gone;
    closed_port = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/api/news";

  struct Case {
    std::string address;
    std::string error_prefix;  // the whole text when `whole`
    bool whole;
  };
  const Case cases[] = {
      {server.url("/404"), "news answered 404 Not Found", true},
      {server.url("/500"), "news answered 500 Internal Server Error", true},
      {server.url("/300"), "news answered 300 Multiple Choices", true},
      {server.url("/huge-503"), "news answered 503 Service Unavailable", true},
      {server.url("/slow-404"), "news answered 404 Not Found", true},
      {closed, "news unreachable: ", false},
      {"/api/news?page=0", "news unreachable: ", false},
      {server.url("/silent"), "news unreachable: ", false},
      // The service answered: what failed is its body, in the client's own words.
      {server.url("/empty"), "error decoding response body: ", false},
      {server.url("/204"), "error decoding response body: ", false},
      {server.url("/html"), "error decoding response body: ", false},
      {server.url("/trailing"), "error decoding response body: ", false},
  };
  for (const auto& c : cases) {
    const bool silent = c.address == server.url("/silent");
    auto document = get_json(c.address, "news", silent ? quick_options() : patient_options());
    ASSERT_FALSE(document) << c.address;
    if (c.whole) {
      EXPECT_EQ(document.error(), c.error_prefix) << c.address;
    } else {
      EXPECT_EQ(document.error().rfind(c.error_prefix, 0), 0u) << c.address << ": " << document.error();
      EXPECT_GT(document.error().size(), c.error_prefix.size()) << c.address;
    }
  }

  auto slow = get_json(server.url("/slow-body"), "news", quick_options());
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().find("news"), std::string::npos) << slow.error();

  auto ok = get_json(server.url("/299"), "news", patient_options());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, nlohmann::json({{"ok", 1}}));
}

TEST(FetchCommands, PassTheDocumentThroughWithSortedKeys) {
  FixtureServer server;
  server.serve("/site/api/status", R"({"z":1,"a":{"y":[true,null],"b":"t"}})");
  server.serve("/api/news", R"(["n",1.5,false])");
  AppState state;
  state.config.with([&](LauncherConfig& config) {
    config.site_url = server.url("/site//");
    config.worlds_url = server.url("/");
  });

  auto status = fetch_status(state, patient_options());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, R"({"a":{"b":"t","y":[true,null]},"z":1})");
  auto news = fetch_news(state, patient_options());
  ASSERT_TRUE(news) << news.error();
  EXPECT_EQ(*news, R"(["n",1.5,false])");
  EXPECT_EQ(server.last_request("/api/news")->target, "/api/news?page=0");

  state.config.with([](LauncherConfig& config) { config.site_url.clear(); });
  auto unsendable = fetch_status(state, patient_options());
  ASSERT_FALSE(unsendable);
  EXPECT_EQ(unsendable.error().rfind("the website unreachable: ", 0), 0u) << unsendable.error();
}

}  // namespace
}  // namespace vessmark
