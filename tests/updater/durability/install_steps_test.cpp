// The order in which an installed revision reaches the disk: every file and folder of the staging
// folder first, and nothing else on the disk, then the folder's new name, then the channel folder's
// entries, and only then the record that names the revision, so that a power cut never leaves a
// record naming empty files; and what a start would find if the launcher were killed between any
// two steps: a whole revision or, before the first record, none, never a part of one. This program
// stands in for the system's flushes, renames and removals to see each step, so it is a program of
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "updater/client_manifest.hpp"
#include "updater/installed_record.hpp"
#include "updater/update_entry.hpp"
#include "updater/update_fixture.hpp"

namespace vessmark {
namespace {

// The steps with the flushes before the first rename or exchange sorted: those run on several
// threads at once, in no fixed order.
std::vector<std::string> comparable(std::vector<std::string> steps) {
  const auto first_move =
      std::find_if(steps.begin(), steps.end(), [](const std::string& step) { return !step.starts_with("flush "); });
  std::sort(steps.begin(), first_move);
  return steps;
}

// Every file and folder of the staging folder of `revision` with the files below, sorted.
std::vector<std::string> staging_flushed(const std::string& revision) {
  std::vector<std::string> steps = {"flush file .manifest.json", "flush file game.js", "flush file index.html",
                                    "flush folder js", "flush folder " + revision + ".partial"};
  std::sort(steps.begin(), steps.end());
  return steps;
}

const std::vector<std::string> recorded = {"flush folder client", "flush file .installed.json.*.tmp",
                                           "rename .installed.json.*.tmp to installed.json", "flush folder client"};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A live channel with nothing installed yet, and its update service.
class InstallSteps : public ::testing::Test {
 protected:
  InstallSteps() { test::write_text(folder_ / "dist" / "index.html", "<html>shipped</html>"); }

  const std::filesystem::path folder_ = test::test_folder("install-steps");
  const std::filesystem::path root_ = folder_ / "client";
  FakeShell shell_;
  test::UpdateService service_;
  const std::shared_ptr<ClientChannel> live_ =
      create_client_channel(&shell_, "live", root_, folder_ / "dist", "bundled", test::test_pubkey());
};

TEST_F(InstallSteps, TheRevisionReachesTheDiskBeforeTheRecordNamesIt) {
  ASSERT_TRUE(test::disk_steps_watched());
  const test::ClientFiles second = {{"index.html", "<html>2</html>"}, {"js/game.js", "play(2)"}};
  const struct {
    const char* name;
    test::ClientFiles files;
    const char* revision;
    bool repair;
    bool exchange_refused;
    std::vector<std::string> steps;
  } cases[] = {
      {"a first install",
       {{"index.html", "<html>shipped</html>"}, {"js/game.js", "play()"}},
       "r1",
       false,
       false,
       joined({staging_flushed("r1"), {"rename r1.partial to r1"}, recorded})},
      {"an update", second, "r2", false, false, joined({staging_flushed("r2"), {"rename r2.partial to r2"}, recorded})},
      // The installed revision changes places with the new one in one step; the old one is pruned
      // under the staging folder's name once the record is written.
      {"a repair of the installed revision", second, "r2", true, false,
       joined({staging_flushed("r2"),
               {"exchange r2.partial with r2"},
               recorded,
               {"rename r2.partial to .removing/r2.partial"}})},
      // Without the exchange, the installed revision loses its stored manifest, on the disk, before
      // any of it goes.
      {"a repair on a file system without the exchange", second, "r2", true, true,
       joined({staging_flushed("r2"),
               {"exchange r2.partial with r2: refused", "flush folder r2", "rename r2.partial to r2"},
               recorded})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.publish(c.revision, c.files);
    test::refuse_exchanges(c.exchange_refused);
    test::start_recording_disk_steps();
    const auto answer = run_client_update(*live_, service_.manifest_url(), c.repair);
    const std::vector<std::string> steps = test::stop_recording_disk_steps();
    test::refuse_exchanges(false);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(comparable(steps), c.steps);
    EXPECT_EQ(read_installed_record(root_)->revision, c.revision);
    EXPECT_EQ(test::read_text(root_ / c.revision / "js" / "game.js"), c.files[1].second);
    live_->removal.wait();
  }
}

// What a start would serve were the launcher killed now: the revision that installed.json names
// when its folder holds the stored manifest, and whether every file that manifest lists is there
// with its bytes. "none" when a start would find no installed revision.
struct StartView {
  std::string revision;
  bool whole = true;
};

StartView view_of_a_start(const ClientChannel& channel) {
  const auto folder = installed_revision_dir(channel);
  if (!folder) return {"none", true};
  StartView view{folder->filename().string(), false};
  auto text = read_file(*folder / manifest_copy_name, manifest_file_cap);
  auto stored = text ? read_client_manifest(*text) : Result<ClientManifest>(fail(text.error()));
  if (!stored) return view;
  view.whole = std::all_of(stored->artifacts.begin(), stored->artifacts.end(), [&](const Artifact& artifact) {
    return file_matches_artifact(*folder / artifact.path, artifact);
  });
  return view;
}

TEST_F(InstallSteps, AStartBetweenAnyTwoStepsFindsAWholeRevision) {
  ASSERT_TRUE(test::disk_steps_watched());
  // Enough files that the removal of a folder, in whatever order the system lists them, comes to
  // one of them before it comes to the stored manifest.
  const auto files = [](const std::string& version) {
    test::ClientFiles made;
    for (const char* path : {"index.html", "js/game.js", "js/world.js", "css/site.css", "img/logo.png", "sound.ogg",
                             "map.json", "font.woff"}) {
      made.emplace_back(path, std::string(path) + " of " + version);
    }
    return made;
  };
  const struct {
    const char* name;
    const char* revision;
    bool repair;
    bool exchange_refused;
    std::set<std::string> found;  // what a start may find between two steps
  } cases[] = {
      {"a first install", "r1", false, false, {"none", "r1"}},
      {"an update", "r2", false, false, {"r1", "r2"}},
      {"a repair of the installed revision", "r2", true, false, {"r2"}},
      // Without the exchange the old revision is given up before the new one takes its name.
      {"a repair on a file system without the exchange", "r2", true, true, {"r2", "none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.publish(c.revision, files(c.revision));
    std::mutex guard;
    std::set<std::string> found;
    std::vector<std::string> partial;
    int looks = 0;
    test::before_each_step([&] {
      const StartView view = view_of_a_start(*live_);
      std::lock_guard lock(guard);
      ++looks;
      found.insert(view.revision);
      if (!view.whole) partial.push_back(view.revision);
    });
    test::refuse_exchanges(c.exchange_refused);
    const auto answer = run_client_update(*live_, service_.manifest_url(), c.repair);
    live_->removal.wait();
    test::refuse_exchanges(false);
    test::before_each_step({});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(partial.empty()) << "a start would have served a part of " << partial.front() << " at "
                                 << partial.size() << " of " << looks << " steps";
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(view_of_a_start(*live_).revision, c.revision);
  }
}

}  // namespace
}  // namespace vessmark
