// Runs only inside tests/fixtures/secret_service_session.sh, which provides a private session
// bus with an unlocked keyring in a temporary HOME; elsewhere it skips, so a developer's own keyring
// is never touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "commands/profiles.hpp"
#include "core/file_io.hpp"
#include "platform/linux/secret_service_store.hpp"

namespace vessmark {
namespace {

TEST(ProfilesOnTheSecretService, PasswordsSurviveANewStoreAndNeverReachTheFile) {
  const char* flag = std::getenv("VESSMARK_SECRET_SERVICE_TEST");
  if (flag == nullptr || std::string_view(flag) != "1") GTEST_SKIP() << "needs the Secret Service script";
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::filesystem::path dir = std::filesystem::path(home) / "profiles";
  std::filesystem::create_directories(dir);

  AppState state;
  state.paths.set(AppPaths{dir / "launcher.json", dir / "profiles.json"});
  SecretServiceStore store;
  const Profile main{"main", "Main", "ann", std::nullopt, std::nullopt};
  const Profile alt{"alt", "Alt", "bob", "bot.js", std::nullopt};

  auto saved = save_profile(state, store, main, "s3cret \xE2\x82\xAC");
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(save_profile(state, store, alt, std::nullopt));
  EXPECT_EQ(load_profiles(state, store),
            R"([{"id":"main","label":"Main","username":"ann","script":null,"args":null,"hasPassword":true},)"
            R"({"id":"alt","label":"Alt","username":"bob","script":"bot.js","args":null,"hasPassword":false}])");
  EXPECT_EQ(read_file(dir / "profiles.json", record_file_cap).value().find("s3cret"), std::string::npos);

  // What the launch reads, through a store made later, as after a restart.
  SecretServiceStore later;
  EXPECT_EQ(read_stored_password(later, "main"), "s3cret \xE2\x82\xAC");
  ASSERT_TRUE(save_profile(state, later, main, ""));
  EXPECT_EQ(read_stored_password(store, "main"), "s3cret \xE2\x82\xAC");

  ASSERT_TRUE(delete_profile(state, store, "main"));
  EXPECT_EQ(read_stored_password(later, "main"), std::nullopt);
  EXPECT_EQ(later.get_password(later.entry("net.vessmark.launcher", "main").value()).error(),
            "No matching entry found in secure storage");
  ASSERT_TRUE(delete_profile(state, store, "alt"));
  EXPECT_EQ(load_profiles(state, store), "[]");
}

}  // namespace
}  // namespace vessmark
