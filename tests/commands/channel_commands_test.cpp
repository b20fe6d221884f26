// client_info, update_client, rollback_client and clear_client as a page calls them.
#include <gtest/gtest.h>

#include "../updater/update_fixture.hpp"
#include "commands/channel_by_name.hpp"
#include "commands/command_bodies.hpp"
#include "updater/busy_claim.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {
namespace {

using test::write_text;

// A main window on the fake shell with only the channel commands registered; the channels are made
// only when a test calls make_channels, so the not-ready answers can be seen first.
class ChannelCommandsTest : public ::testing::Test {
 protected:
  // The dispatcher takes state_, shell_ and runtime_, which are declared before it and so already
  // exist here; dist/index.html gives the bundled build the channels report as their root a file.
  ChannelCommandsTest() : folder_(test::test_folder("commands")), dispatcher_(state_, shell_, runtime_) {
    add_channel_commands(dispatcher_);
    shell_.set_command_handler(dispatcher_.handler());
    WindowConfig main;
    EXPECT_TRUE(shell_.create_window(main));
    write_text(folder_ / "dist" / "index.html", "build");
  }
  // Both channels share dist as their bundled build but install into separate roots; filling the
  // state's two slots is what replaces the "not ready" answers with real ones.
  void make_channels() {
    live_ = create_client_channel(&shell_, "live", folder_ / "client", folder_ / "dist", "bundled", test::test_pubkey());
    beta_ = create_client_channel(&shell_, "beta", folder_ / "client-beta", folder_ / "dist", "bundled",
                                  test::test_pubkey());
    state_.live_channel.set(live_);
    state_.beta_channel.set(beta_);
  }
  // The values are stored as given, so tests can pass blanks and newlines to see update_client
  // trim them.
  void set_update_urls(std::string live, std::string beta) {
    state_.config.with([&](LauncherConfig& config) {
      config.update_url = live;
      config.beta_update_url = beta;
    });
  }
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto answer = shell_.invoke("main", name, args);
    return answer ? *answer : "error: " + answer.error();
  }
  // The client_info answer for a channel with nothing installed: revision and previous are null,
  // and source and root are what the test passes.
  std::string info(const std::string& channel, const std::string& source, const std::string& root) {
    return R"({"channel":")" + channel + R"(","source":")" + source + R"(","revision":null,"previous":null,"root":")" +
           root + R"("})";
  }

  std::filesystem::path folder_;
  AppState state_;
  FakeShell shell_;
  TaskRuntime runtime_{2};
  Dispatcher dispatcher_;
  std::shared_ptr<ClientChannel> live_, beta_;
  test::UpdateService service_;
};

// clear_client on live is refused by its name before the empty slots are looked at; only the beta
// request reaches the readiness check.
TEST_F(ChannelCommandsTest, NothingWorksBeforeSetupMadeTheChannels) {
  EXPECT_EQ(call("client_info"), "error: the updater is not ready");
  EXPECT_EQ(call("update_client", R"({"repair":false,"channel":"beta"})"), "error: the updater is not ready");
  EXPECT_EQ(call("rollback_client"), "error: the updater is not ready");
  EXPECT_EQ(call("clear_client", R"({"channel":"live"})"), "error: only the beta client can be removed");
  EXPECT_EQ(call("clear_client", R"({"channel":"beta"})"), "error: the updater is not ready");
}

TEST_F(ChannelCommandsTest, OnlyTheExactNameBetaPicksTheBetaChannel) {
  make_channels();
  const std::string dist = (folder_ / "dist").string();
  // A missing or null channel, a different case or a trailing space all fall back to live.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "live"},
      {R"({"channel":null})", "live"},
      {R"({"channel":"live"})", "live"},
      {R"({"channel":"Beta"})", "live"},
      {R"({"channel":"beta "})", "live"},
      {R"({"channel":"beta"})", "beta"},
  };
  for (const auto& [args, channel] : cases) {
    EXPECT_EQ(call("client_info", args), info(channel, "bundled", dist)) << args;
    const auto parsed = nlohmann::json::parse(args);
    std::optional<std::string> name;
    // Mirrors how a page's channel argument becomes the optional name: a value that is not a
    // string leaves it empty.
    if (parsed.contains("channel") && parsed["channel"].is_string()) name = parsed["channel"];
    auto picked = channel_by_name(state_, name);
    ASSERT_TRUE(picked);
    EXPECT_EQ((*picked)->channel, channel) << args;
  }
}

TEST_F(ChannelCommandsTest, UpdateReadsItsAddressFromTheSettings) {
  make_channels();
  // Without "repair" the arguments do not parse, so the error names that key.
  EXPECT_TRUE(call("update_client", R"({"channel":"live"})")
                  .starts_with("error: invalid args `repair` for command `update_client`: "));

  // A live URL of only blanks and an empty beta URL both count as no URL once trimmed, giving a
  // "current" answer with zero counts.
  set_update_urls("  \t", "");
  for (std::string channel : {"live", "beta"}) {
    EXPECT_EQ(call("update_client", R"({"repair":false,"channel":")" + channel + R"("})"),
              R"({"phase":"current","channel":")" + channel +
                  R"x(","revision":null,"done":0,"total":0,"file":null,"message":"updates are off (no update URL in settings)"})x");
  }
  EXPECT_TRUE(shell_.events().empty());

  // One file of 8 bytes ("beta one"), which is where done and total of 8 in the answer come from.
  service_.publish("b1", {{"index.html", "beta one"}});
  // The beta URL is padded with spaces and a newline; the update still reaches the service, so it
  // is trimmed before use.
  set_update_urls("", "  " + service_.manifest_url() + "\n");
  EXPECT_EQ(call("update_client", R"({"repair":false,"channel":"beta"})"),
            R"({"phase":"ready","channel":"beta","revision":"b1","done":8,"total":8,"file":null,"message":"client updated to b1"})");
  EXPECT_EQ(beta_->current->get(), folder_ / "client-beta" / "b1");

  // A failed run answers its text as the error, after the "error" event.
  shell_.clear_events();
  // A signature that is not valid text, so the manifest is rejected and the run fails.
  service_.server.serve("/client/launcher-manifest.json.sig", "/w==");
  EXPECT_EQ(call("update_client", R"({"repair":true,"channel":"beta"})"),
            "error: the client manifest is not trusted: bad text: invalid utf-8 sequence of 1 bytes from index 0");
  // The error event comes last, before the command answers with the text.
  EXPECT_EQ(test::progress_events(shell_).back().phase, "error");
}

TEST_F(ChannelCommandsTest, RollbackAnswersTheProgressOrTheReason) {
  make_channels();
  // No installed record exists yet, so there is nothing to go back to.
  EXPECT_EQ(call("rollback_client"), "error: nothing installed to roll back");
  // r1 counts as complete because it holds .manifest.json; the record names r2 as current and r1
  // as previous.
  write_text(folder_ / "client" / "r1" / ".manifest.json", "{}");
  ASSERT_TRUE(write_installed_record(folder_ / "client", Installed{"r2", "r1", 2}));
  EXPECT_EQ(call("rollback_client", R"({"channel":"live"})"),
            R"({"phase":"rolled-back","channel":"live","revision":"r1","done":0,"total":0,"file":null,"message":"went back to r1 from r2"})");
}

TEST_F(ChannelCommandsTest, ClearRemovesEverythingTheBetaChannelInstalled) {
  make_channels();
  // Unlike client_info, clear_client needs the channel key.
  EXPECT_TRUE(call("clear_client").starts_with("error: invalid args `channel` for command `clear_client`: "));
  EXPECT_EQ(call("clear_client", R"({"channel":"live"})"), "error: only the beta client can be removed");

  // The root gets a revision, a partial download, a stray file, the installed record and a link
  // out to dist, and everything must go.
  const auto root = folder_ / "client-beta";
  write_text(root / "b1" / ".manifest.json", "{}");
  write_text(root / "b1" / "deep" / "file.js", "x");
  write_text(root / "b2.partial" / "file.js", "x");
  write_text(root / "notes.txt", "x");
  ASSERT_TRUE(write_installed_record(root, Installed{"b1", "b0", 0}));
  std::filesystem::create_directory_symlink(folder_ / "dist", root / "link-to-dist");
  beta_->current->set(root / "b1");

  {
    // While the claim is held clear refuses and leaves the record; leaving the block releases the
    // claim.
    auto held = BusyClaim::claim(*beta_);
    EXPECT_EQ(call("clear_client", R"({"channel":"beta"})"), "error: an update is running");
    EXPECT_TRUE(std::filesystem::exists(root / "installed.json"));
  }
  const std::string dist = (folder_ / "dist").string();
  EXPECT_EQ(call("clear_client", R"({"channel":"beta"})"), info("beta", "bundled", dist));
  EXPECT_TRUE(std::filesystem::is_empty(root));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "dist" / "index.html")) << "a link is removed, not followed";
  // The claim clear takes for itself is released once it answers.
  EXPECT_FALSE(beta_->busy);
  EXPECT_EQ(call("client_info", R"({"channel":"beta"})"), info("beta", "bundled", dist));
  EXPECT_EQ(call("rollback_client", R"({"channel":"beta"})"), "error: nothing installed to roll back");

  // An empty root: nothing to remove, the same answer.
  EXPECT_EQ(call("clear_client", R"({"channel":"beta"})"), info("beta", "bundled", dist));
  // A root that cannot be listed fails with the system's text alone, still serving the build.
  std::filesystem::remove(root);
  // With the root removed, listing it fails and the system's text is the whole error.
  EXPECT_EQ(call("clear_client", R"({"channel":"beta"})"), "error: No such file or directory (os error 2)");
  // The channel keeps serving the bundled build after the failure.
  EXPECT_EQ(beta_->current->get(), folder_ / "dist");
}

}  // namespace
}  // namespace vessmark
