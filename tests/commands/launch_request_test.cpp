/*
 * Checks how make_launch_login turns a parsed LaunchRequest and a credential store into an
 * optional LaunchLogin, and which client names is_classic_client accepts. Each request is written
 * as JSON text, read through LaunchRequest::json_spec, and compared with the expected login.
 */
#include "commands/launch_request.hpp"

#include <gtest/gtest.h>

#include "context/builtin_config.hpp"
#include "platform/memory_credential_store.hpp"

namespace vessmark {
namespace {

// A parse failure marks the test failed with the parse error, and a default LaunchRequest is
// returned so the comparison still runs.
LaunchRequest read_request(std::string_view text) {
  auto request = json::read_record_value(text, LaunchRequest::json_spec());
  EXPECT_TRUE(request) << text << ": " << request.error().text();
  return request ? *request : LaunchRequest{};
}

TEST(LaunchLogin, ComesFromTheRequestAndTheStoredPassword) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.set_password(*store.entry(app_identifier, "p1"), "stored"));
  const std::string profile = R"("profile":{"id":"p1","label":"l","username":"ann","script":"s.js","args":"-x"})";
  const std::string no_script = R"("profile":{"id":"p1","label":"l","username":"ann","script":null,"args":"-x"})";
  const std::string nobody = R"("profile":{"id":"p1","label":"l","username":""})";
  const std::string stranger = R"("profile":{"id":"p2","label":"l","username":"bob"})";
  const std::string plain = R"("world":{"host":"h","port":1,"members":true,"id":3,"online":true})";
  const std::string botting = R"("world":{"host":"h","port":1,"members":true,"botting":true})";
  struct Case {
    std::string request;
    std::optional<LaunchLogin> login;
  };
  // A typed password wins, and an empty, null or absent one falls back to the stored entry for the
  // profile id. Id p2 has no entry, so it gets "". Script and args come through only on a botting
  // world, where a null script becomes "". An empty username gives no login.
  const Case cases[] = {
      {"{" + plain + "," + profile + R"(,"password":"typed"})", LaunchLogin{"ann", "typed", "", ""}},
      {"{" + plain + "," + profile + R"(,"password":""})", LaunchLogin{"ann", "stored", "", ""}},
      {"{" + plain + "," + profile + R"(,"password":null})", LaunchLogin{"ann", "stored", "", ""}},
      {"{" + plain + "," + profile + "}", LaunchLogin{"ann", "stored", "", ""}},
      {"{" + plain + "," + stranger + "}", LaunchLogin{"bob", "", "", ""}},
      {"{" + botting + "," + profile + "}", LaunchLogin{"ann", "stored", "s.js", "-x"}},
      {"{" + botting + "," + no_script + "}", LaunchLogin{"ann", "stored", "", "-x"}},
      {"{" + plain + "," + nobody + R"(,"password":"typed"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(make_launch_login(read_request(c.request), &store), c.login) << c.request;

  // A store that fails, or none at all, gives the empty password.
  store.fail_with("locked");
  // Once the store fails, the login is still built, with an empty password, exactly as with no
  // store at all.
  EXPECT_EQ(make_launch_login(read_request("{" + plain + "," + profile + "}"), &store), (LaunchLogin{"ann", "", "", ""}));
  EXPECT_EQ(make_launch_login(read_request("{" + plain + "," + profile + "}"), nullptr), (LaunchLogin{"ann", "", "", ""}));
}

TEST(LaunchLogin, OnlyExactlyClassicSelectsTheNativeFrame) {
  EXPECT_TRUE(is_classic_client(std::string("classic")));
  // The match is exact, with no case folding or trimming, and an absent name is also rejected.
  for (const char* other : {"Classic", "classic ", "", "modern"}) EXPECT_FALSE(is_classic_client(std::string(other)));
  EXPECT_FALSE(is_classic_client(std::nullopt));
}

}  // namespace
}  // namespace vessmark
