#include "commands/world_list.hpp"

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "core/json_writer.hpp"
#include "fixtures/fixture_server.hpp"

namespace vessmark {
namespace {

using test::FixtureServer;

std::string entry_json(std::string_view record) {
  auto entry = world_entry_from_api(nlohmann::json::parse(record));
  return entry ? json::write_compact(world_entry_to_json(*entry)) : std::string("none");
}

// Host, port, socketURL and websiteURL of an entry, or "none".
std::string address_of(std::string_view record) {
  auto entry = world_entry_from_api(nlohmann::json::parse(record));
  if (!entry) return "none";
  return entry->host + " " + std::to_string(entry->port) + " " + entry->socket_url.value_or("-") + " " +
         entry->website_url.value_or("-");
}

TEST(WorldEntry, HostAndPortFromTheSocketAddressOrTheClientFragment) {
  struct Case {
    std::string record, expected;
  };
  const Case cases[] = {
      {R"({"websocketURL":"wss://Game.Example"})", "game.example 443 wss://game.example/ -"},
      {R"({"websocketURL":"ws://game.example"})", "game.example 80 ws://game.example/ -"},
      {R"({"websocketURL":"ws://game.example:443/s"})", "game.example 443 ws://game.example:443/s -"},
      {R"({"websocketURL":"wss://game.example:443/s"})", "game.example 443 wss://game.example/s -"},
      {R"({"websocketURL":"WSS://game.example:9000"})", "game.example 9000 wss://game.example:9000/ -"},
      {R"({"websocketURL":"  wss://game.example  "})", "game.example 443 wss://game.example/ -"},
      {R"({"websocketURL":"ws://[::1]:5"})", "[::1] 5 ws://[::1]:5/ -"},
      {R"({"websocketURL":"ws://[::1]:80"})", "[::1] 80 ws://[::1]/ -"},
      // User name and password are part of the address; a domain beyond ASCII is written in punycode.
      {R"({"websocketURL":"wss://user:pw@Game.Example:443/s?t#f"})", "game.example 443 wss://user:pw@game.example/s?t#f -"},
      // Written as the standard writes it: no empty password, IPv6 compressed, a lone "?" kept.
      {R"({"websocketURL":"wss://user:@game.example/"})", "game.example 443 wss://user@game.example/ -"},
      {R"({"websocketURL":"ws://[::ffff:127.0.0.1]:5/%2e%2E/s?"})", "[::ffff:7f00:1] 5 ws://[::ffff:7f00:1]:5/s? -"},
      {R"({"websocketURL":"wss://256.0.0.1/"})", "none"},
      {R"({"websocketURL":"wss://b\u00fccher.de"})", "xn--bcher-kva.de 443 wss://xn--bcher-kva.de/ -"},
      {R"({"websocketURL":"WSS://\u00c9X.com:9000/"})", "xn--x-9fa.com 9000 wss://xn--x-9fa.com:9000/ -"},
      // Not a usable socket address: the fragment decides.
      {R"({"websocketURL":"https://game.example","clientURL":"x#m,h.example,443,https://site.example"})",
       "h.example 443 - https://site.example"},
      {R"({"websocketURL":"not a url","clientURL":"#m,h,1"})", "h 1 - -"},
      {R"({"websocketURL":"wss://game.example","clientURL":"#m,h,1,https://site.example/x"})",
       "game.example 443 wss://game.example/ https://site.example/x"},
      {R"({"clientURL":"#m,,7"})", " 7 - -"},
      {R"({"clientURL":"#m,h,+0080"})", "h 80 - -"},
      {R"({"clientURL":"#m,h,65535,,https://ignored.example"})", "h 65535 - -"},
      {R"({"clientURL":"#m,h,1,ftp://site.example"})", "h 1 - -"},
      {R"({"clientURL":"#m,h,1,not a url"})", "h 1 - -"},
      {R"({"clientURL":"#m,h,1,http://"})", "h 1 - -"},
      {R"({"clientURL":"x#a#b,h,1"})", "h 1 - -"},  // only the first "#" splits
      {R"({"clientURL":"#m,h,1,"})", "h 1 - -"},
      // Fragments that are not recognised.
      {R"({"clientURL":"#m,h"})", "none"},
      {R"({"clientURL":"#m,h,"})", "none"},
      {R"({"clientURL":"#m,h,80a,https://site.example"})", "none"},
      {R"({"clientURL":"#m,h,-1"})", "none"},
      {R"({"clientURL":"#m,h, 1"})", "none"},
      {R"({"clientURL":"#m,h,65536"})", "none"},
      {R"({"clientURL":"m,h,1"})", "none"},
      {R"({"clientURL":5})", "none"},
      {R"({})", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_of(c.record), c.expected) << c.record;
}

TEST(WorldEntry, EveryOtherKeyHasItsDefault) {
  const std::string at = R"("clientURL":"#m,h,1")";
  struct Case {
    std::string record, expected;
  };
  const Case cases[] = {
      {"{" + at + "}",
       R"({"id":0,"name":"World","online":false,"players":0,"country":null,"members":false,"botting":false,)"
       R"("maintenance":false,"channel":"live","host":"h","port":1,"socketURL":null,"websiteURL":null})"},
      {R"({"id":-7,"name":"","online":true,"players":12,"country":"","members":true,"botting":true,)"
       R"("maintenance":true,"channel":"beta","extra":[1],)" + at + "}",
       R"({"id":-7,"name":"","online":true,"players":12,"country":"","members":true,"botting":true,)"
       R"("maintenance":true,"channel":"beta","host":"h","port":1,"socketURL":null,"websiteURL":null})"},
      {R"({"id":1.0,"name":null,"online":"true","players":18446744073709551615,"country":null,)"
       R"("members":1,"botting":null,"maintenance":"no","channel":"Beta",)" + at + "}",
       R"({"id":0,"name":"World","online":false,"players":0,"country":null,"members":false,"botting":false,)"
       R"("maintenance":false,"channel":"live","host":"h","port":1,"socketURL":null,"websiteURL":null})"},
      {R"({"id":"5","channel":"beta ",)" + at + "}",
       R"({"id":0,"name":"World","online":false,"players":0,"country":null,"members":false,"botting":false,)"
       R"("maintenance":false,"channel":"live","host":"h","port":1,"socketURL":null,"websiteURL":null})"},
      {R"({"id":9223372036854775807,"channel":true,)" + at + "}",
       R"({"id":9223372036854775807,"name":"World","online":false,"players":0,"country":null,"members":false,)"
       R"("botting":false,"maintenance":false,"channel":"live","host":"h","port":1,"socketURL":null,"websiteURL":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_json(c.record), c.expected) << c.record;
  EXPECT_FALSE(world_entry_from_api(nlohmann::json::array()));
  EXPECT_FALSE(world_entry_from_api(nlohmann::json("#m,h,1")));
}

TEST(WorldList, KeepsTheAnswersOrderAndRefusesAnswersWithoutAList) {
  FixtureServer server;
  server.serve("/ok/api/worlds",
               R"({"other":1,"worlds":[{"id":1,"clientURL":"#m,a,1"},{"id":2},"x",{"id":3,"websocketURL":"ws://c"}]})");
  server.serve("/empty/api/worlds", R"({"worlds":[]})");
  server.serve("/bare/api/worlds", R"([{"id":1,"clientURL":"#m,a,1"}])");
  server.serve("/object/api/worlds", R"({"worlds":{}})");
  server.serve("/none/api/worlds", R"({})");
  server.answer_status("/down/api/worlds", 503);

  auto list = fetch_world_list(server.url("/ok/"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, 1);
  EXPECT_EQ((*list)[1].id, 3);

  auto empty = fetch_world_list(server.url("/empty"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  for (const char* base : {"/bare", "/object", "/none"}) {
    auto refused = fetch_world_list(server.url(base));
    ASSERT_FALSE(refused) << base;
    EXPECT_EQ(refused.error(), no_world_list_text) << base;
  }
  auto down = fetch_world_list(server.url("/down"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "worlds API answered 503 Service Unavailable");

  AppState state;
  state.config.with([&](LauncherConfig& config) { config.worlds_url = server.url("/ok"); });
  auto answer = fetch_worlds(state);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->substr(0, 8), R"([{"id":1)");
  EXPECT_NE(answer->find(R"("socketURL":"ws://c/")"), std::string::npos) << *answer;
}

}  // namespace
}  // namespace vessmark
