// The order in which an installed revision reaches the disk: every file and folder of the staging
// folder first, and nothing else on the disk, then the folder's new name, then the channel folder's
// entries, and only then the record that names the revision, so that a power cut never leaves a
// record naming empty files; what a start would find if the launcher were killed between any two
// steps: a whole revision or, before the first record, none, never a part of one, and once the
// start has cleared what the kill left, nothing of it beside the same revision; what a refused
// exchange leaves; and that a start of another launcher at any step leaves the install whole. This
// program stands in for the system's flushes, renames, removals and listings to see each step, so
// it is a program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "fixtures/durability/exchange_refusals.hpp"
#include "updater/client_manifest.hpp"
#include "updater/installed_record.hpp"
#include "updater/revision_install.hpp"
#include "updater/update_entry.hpp"
#include "updater/update_fixture.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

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
    test::refuse_exchanges_with(c.exchange_refused ? EINVAL : 0);
    test::start_recording_disk_steps();
    const auto answer = run_client_update(*live_, service_.manifest_url(), c.repair);
    const std::vector<std::string> steps = test::stop_recording_disk_steps();
    test::refuse_exchanges_with(0);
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
  bool operator==(const StartView&) const = default;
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

// A copy of `from` as it is now, while others may still change it: what vanishes meanwhile is left
// out, as a kill at this moment could have left it out too.
void copy_as_found(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to, error);
  for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    const auto kind = entry->symlink_status(ignored);
    const fs::path target = to / entry->path().filename();
    if (fs::is_directory(kind)) {
      copy_as_found(entry->path(), target);
    } else if (fs::is_symlink(kind)) {
      fs::copy_symlink(entry->path(), target, ignored);
    } else {
      fs::copy_file(entry->path(), target, ignored);
    }
  }
}

// What a start of the launcher finds in a copy of the channel folder `root`, taken as a kill would
// leave it now: the revision it serves, the revision it serves once it has cleared what the kill
// left, and the staging and removal folders still there then.
struct AfterAKill {
  StartView served;
  StartView served_after_clearing;
  std::vector<std::string> left;
};

class KilledNow {
 public:
  KilledNow(fs::path root, fs::path dist, fs::path scratch)
      : root_(std::move(root)), dist_(std::move(dist)), scratch_(std::move(scratch)) {}

  AfterAKill start() {
    // Looks run on several threads at once: each has its own copy.
    const fs::path copy = scratch_ / std::to_string(++looks_) / "client";
    copy_as_found(root_, copy);
    auto channel = create_client_channel(nullptr, "live", copy, dist_, "bundled", test::test_pubkey());
    AfterAKill found{view_of_a_start(*channel), {}, {}};
    clear_interrupted_installs(*channel);
    channel->removal.wait();
    found.served_after_clearing = view_of_a_start(*channel);
    for (const auto& entry : fs::directory_iterator(copy)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(staging_suffix) || name == removal_folder_name) found.left.push_back(name);
    }
    std::error_code ignored;
    fs::remove_all(copy.parent_path(), ignored);
    return found;
  }

 private:
  const fs::path root_, dist_, scratch_;
  std::atomic<int> looks_{0};
};

TEST_F(InstallSteps, AStartAfterAKillAtAnyStepFindsAWholeRevisionAndClearsWhatTheKillLeft) {
  ASSERT_TRUE(test::disk_steps_watched());
  // Enough files that the removal of a folder comes to one of them before the stored manifest in
  // one of the two orders below, and after it in the other, whatever the file system.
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
  // The stored manifest's name sorts before every other file's: listed by name it is the first a
  // removal takes, listed the other way the last.
  for (const test::ListingOrder order : {test::ListingOrder::by_name, test::ListingOrder::by_name_reversed}) {
    const bool reversed = order == test::ListingOrder::by_name_reversed;
    SCOPED_TRACE(reversed ? "folders listed by name, reversed" : "folders listed by name");
    test::list_folders_in(order);
    const fs::path root = folder_ / (reversed ? "client-reversed" : "client-by-name");
    const auto live = create_client_channel(&shell_, "live", root, folder_ / "dist", "bundled", test::test_pubkey());
    KilledNow kill(root, folder_ / "dist", folder_ / (reversed ? "looks-reversed" : "looks-by-name"));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      service_.publish(c.revision, files(c.revision));
      std::mutex guard;
      std::set<std::string> found;
      std::vector<std::string> partial, touched, left;
      int looks = 0;
      test::before_each_step([&] {
        const AfterAKill start = kill.start();
        std::lock_guard lock(guard);
        ++looks;
        found.insert(start.served.revision);
        if (!start.served.whole) partial.push_back(start.served.revision);
        if (!(start.served_after_clearing == start.served)) touched.push_back(start.served.revision);
        left.insert(left.end(), start.left.begin(), start.left.end());
      });
      test::refuse_exchanges_with(c.exchange_refused ? EINVAL : 0);
      const auto answer = run_client_update(*live, service_.manifest_url(), c.repair);
      live->removal.wait();
      test::refuse_exchanges_with(0);
      test::before_each_step({});
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_GT(looks, 0);
      EXPECT_TRUE(partial.empty()) << "a start would have served a part of " << partial.front() << " at "
                                   << partial.size() << " of " << looks << " steps";
      EXPECT_EQ(found, c.found);
      // The start never changes what it serves, and leaves nothing of the kill behind.
      EXPECT_TRUE(touched.empty()) << "a start changed the served revision " << touched.front() << " at "
                                   << touched.size() << " of " << looks << " steps";
      EXPECT_TRUE(left.empty()) << left.front() << " stayed after a start, at " << left.size() << " of " << looks
                                << " steps";
      EXPECT_EQ(view_of_a_start(*live).revision, c.revision);
    }
  }
  test::list_folders_in(test::ListingOrder::as_stored);
}

// A start of another launcher at any step of an install (the launcher that an update of the
// launcher replaced may still be installing while the new one starts) clears nothing the install
// still needs: the install ends with the whole revision in place.
TEST_F(InstallSteps, AStartOfAnotherLauncherAtAnyStepLeavesTheInstallWhole) {
  ASSERT_TRUE(test::disk_steps_watched());
  const auto files = [](const std::string& version) {
    return test::ClientFiles{{"index.html", "<html>" + version + "</html>"}, {"js/game.js", "play(" + version + ")"},
                             {"js/world.js", "world(" + version + ")"}};
  };
  const struct {
    const char* name;
    const char* revision;
    bool repair;
    bool exchange_refused;
  } cases[] = {
      {"a first install", "r1", false, false},
      {"an update", "r2", false, false},
      {"a repair of the installed revision", "r2", true, false},
      {"a repair on a file system without the exchange", "r2", true, true},
  };
  // The other launcher's channel: the same folder, a flag of its own.
  const auto other = create_client_channel(nullptr, "live", root_, folder_ / "dist", "bundled", test::test_pubkey());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.publish(c.revision, files(c.revision));
    std::atomic<int> starts{0};
    test::before_each_step([&] {
      clear_interrupted_installs(*other);
      other->removal.wait();
      ++starts;
    });
    test::refuse_exchanges_with(c.exchange_refused ? EINVAL : 0);
    const auto answer = run_client_update(*live_, service_.manifest_url(), c.repair);
    live_->removal.wait();
    test::refuse_exchanges_with(0);
    test::before_each_step({});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_GT(starts.load(), 0);
    EXPECT_EQ(read_installed_record(root_)->revision, c.revision);
    const StartView view = view_of_a_start(*live_);
    EXPECT_EQ(view.revision, c.revision);
    EXPECT_TRUE(view.whole);
    EXPECT_EQ(test::read_text(root_ / c.revision / "js" / "world.js"), files(c.revision)[2].second);
  }
}

// An exchange refused for any other reason than a file system without it (no right to, a folder in
// use, another file system) fails the repair with nothing changed: the installed revision keeps
// its stored manifest and every file, the record still names it, and it is served again.
TEST_F(InstallSteps, ARefusedExchangeFailsTheRepairAndLeavesTheInstalledRevision) {
  ASSERT_TRUE(test::disk_steps_watched());
  const test::ClientFiles files = {{"index.html", "<html>1</html>"}, {"js/game.js", "play(1)"}};
  service_.publish("r1", files);
  ASSERT_TRUE(run_client_update(*live_, service_.manifest_url(), false));
  for (const test::ExchangeRefusal& c : test::exchange_refusals) {
    SCOPED_TRACE(c.name);
    test::refuse_exchanges_with(c.error);
    const auto answer = run_client_update(*live_, service_.manifest_url(), true);
    test::refuse_exchanges_with(0);
    live_->removal.wait();
    // Repaired through the way without the exchange, or failed.
    EXPECT_EQ(answer.has_value(), c.no_exchange_here) << (answer ? answer->phase : answer.error());
    if (!answer) {
      EXPECT_EQ(answer.error(), (root_ / "r1").string() + ": " + os_error_text(c.error));
    }
    EXPECT_EQ(read_installed_record(root_)->revision, "r1");
    const StartView view = view_of_a_start(*live_);
    EXPECT_EQ(view.revision, "r1");
    EXPECT_TRUE(view.whole);
    EXPECT_EQ(live_->current->get(), root_ / "r1");
  }
}

}  // namespace
}  // namespace vessmark
