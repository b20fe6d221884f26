// One run per channel at a time, the local build's short answer, and the busy flag's release.
#include "updater/update_entry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "update_fixture.hpp"
#include "updater/busy_claim.hpp"
#include "updater/clear_channel.hpp"
#include "updater/rollback.hpp"

namespace vessmark {
namespace {

using test::progress;

// Each test gets its own folder holding a `dist` build with one `index.html`, a fake shell that
// records emitted events, and a loopback update service. Every channel made here shares these.
class UpdateEntryTest : public ::testing::Test {
 protected:
  UpdateEntryTest() : folder_(test::test_folder("entry")), root_(folder_ / "client"), dist_(folder_ / "dist") {
    test::write_text(dist_ / "index.html", "<html>build</html>");
  }
  // Makes the "beta" channel over `root_`, with `dist_` as its shipped build and the test public
  // key. Passing "local" as the source gives a channel that reports the local build instead of
  // asking the service.
  std::shared_ptr<ClientChannel> channel(std::string source = "bundled") {
    return create_client_channel(&shell_, "beta", root_, dist_, std::move(source), test::test_pubkey());
  }
  // Until `done` holds, or ten seconds as a safety net.
  static bool wait_for(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::filesystem::path folder_, root_, dist_;
  FakeShell shell_;
  test::UpdateService service_;
};

TEST_F(UpdateEntryTest, ASecondRunIsRefusedWithoutAnEventWhileTheFirstGoesOn) {
  auto beta = channel();
  const test::ClientFiles files = {{"index.html", "<html>r1</html>"}};
  const std::string manifest = test::manifest_text("r1", files);
  service_.publish("r1", files);
  // The stall holds back the manifest's answer until `release`, so the first run stays inside its
  // request with the channel marked busy.
  service_.server.stall(test::UpdateService::manifest_path, manifest);

  // The lambda captures by reference. This holds because `first.get()` below joins the run before
  // the test's locals go away.
  auto first = std::async(std::launch::async, [&] { return run_client_update(*beta, service_.manifest_url(), false); });
  // Waiting until the server has seen the request shows that the first run has claimed `busy`
  // before the second one starts.
  ASSERT_TRUE(wait_for([&] { return service_.server.request_count(test::UpdateService::manifest_path) == 1; }));
  ASSERT_TRUE(beta->busy);
  const size_t events_before = shell_.events().size();

  // Asking for a repair does not get past the busy check either.
  auto second = run_client_update(*beta, service_.manifest_url(), true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already running");
  // Rolling back or removing the client under a running install is refused the same way.
  EXPECT_EQ(roll_back_client(*beta).error(), "an update is running");
  EXPECT_EQ(clear_client_channel(*beta).error(), "an update is running");
  EXPECT_EQ(shell_.events().size(), events_before);

  // Releasing the manifest lets the first run finish. `get` then joins it.
  service_.server.release(test::UpdateService::manifest_path);
  auto answer = first.get();
  ASSERT_TRUE(answer) << answer.error();
  // The 15 bytes are the length of "<html>r1</html>": 6 + 2 + 7.
  EXPECT_EQ(*answer, progress("ready", "beta", "r1", 15, 15, {}, "client updated to r1"));
  EXPECT_FALSE(beta->busy);
  EXPECT_EQ(beta->current->get(), root_ / "r1");

  // With r1 now installed and the claim released, a new run goes ahead and finds nothing to do.
  auto later = run_client_update(*beta, service_.manifest_url(), false);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->phase, "current");
}

TEST_F(UpdateEntryTest, BusyIsClearedWhateverTheOutcome) {
  auto beta = channel();
  service_.publish("r1", {{"index.html", "x"}});
  // A failing file download makes the run fail. The flag must still drop afterwards.
  service_.server.answer_status("/client/index.html", 500);
  EXPECT_FALSE(run_client_update(*beta, service_.manifest_url(), false));
  EXPECT_FALSE(beta->busy);
  // A missing manifest gives a successful answer rather than a failure, and again leaves the flag
  // clear.
  service_.server.answer_status(test::UpdateService::manifest_path, 404);
  EXPECT_TRUE(run_client_update(*beta, service_.manifest_url(), false));
  EXPECT_FALSE(beta->busy);
  // A claim held elsewhere is not taken away by a refused run.
  auto held = BusyClaim::claim(*beta);
  ASSERT_TRUE(held);
  // Refused because the claim above is still held.
  EXPECT_FALSE(run_client_update(*beta, service_.manifest_url(), false));
  EXPECT_TRUE(beta->busy);
}

TEST_F(UpdateEntryTest, ALocalBuildIsAlwaysCurrent) {
  // Each pass makes a fresh channel and clears earlier events, so the second pass checks only its
  // own output.
  for (bool repair : {false, true}) {
    auto beta = channel("local");
    shell_.clear_events();
    auto answer = run_client_update(*beta, service_.manifest_url(), repair);
    ASSERT_TRUE(answer) << answer.error();
    const auto current =
        progress("current", "beta", {}, 0, 0, {}, "using the local client build (KVO_CLIENT_DIST or dev)");
    EXPECT_EQ(*answer, current);
    EXPECT_EQ(test::progress_events(shell_), std::vector{current});
    // A local build never reaches the service, even when a repair is asked for.
    EXPECT_EQ(service_.server.request_count(test::UpdateService::manifest_path), 0u);
    EXPECT_FALSE(beta->busy);
  }
}

TEST_F(UpdateEntryTest, AFailedEventDeliveryChangesNothing) {
  auto beta = channel();
  // Every emit fails from here on. The run's own answer must not depend on whether its events were
  // delivered.
  shell_.set_emit_result(fail("no window"));
  service_.publish("r1", {{"index.html", "x"}});
  auto answer = run_client_update(*beta, service_.manifest_url(), false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->phase, "ready");
}

}  // namespace
}  // namespace vessmark
