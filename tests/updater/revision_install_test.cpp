// Building a revision in its staging folder: what is reused, what is fetched, what a failure
// leaves, and what the swap and the pruning keep.
#include "updater/revision_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "fixtures/temp_dir.hpp"
#include "platform/file_system.hpp"
#include "update_fixture.hpp"
#include "updater/busy_claim.hpp"
#include "updater/clear_channel.hpp"
#include "updater/installed_record.hpp"
#include "updater/update_entry.hpp"

namespace vessmark {
namespace {

using test::ClientFiles;
using testing::entry_names;
using test::read_text;
using test::write_text;

class RevisionInstallTest : public ::testing::Test {
 protected:
  RevisionInstallTest() : folder_(test::test_folder("install")), root_(folder_ / "client"), dist_(folder_ / "dist") {
    write_text(dist_ / "index.html", "<html>shipped</html>");
    live_ = create_client_channel(&shell_, "live", root_, dist_, "bundled", test::test_pubkey());
  }
  Result<ClientProgress> update(bool repair = false) {
    return run_client_update(*live_, service_.manifest_url(), repair);
  }
  std::vector<std::string> downloaded_files() {
    std::vector<std::string> files;
    for (const auto& event : test::progress_events(shell_)) {
      if (event.phase == "downloading") files.push_back(*event.file);
    }
    shell_.clear_events();
    return files;
  }

  std::filesystem::path folder_, root_, dist_;
  FakeShell shell_;
  test::UpdateService service_;
  std::shared_ptr<ClientChannel> live_;
};

TEST_F(RevisionInstallTest, TheBuildIsReusedExceptWhenRepairing) {
  const ClientFiles files = {{"index.html", "<html>shipped</html>"}, {"game.js", "play()"}};
  service_.publish("r1", files);
  ASSERT_TRUE(update());
  EXPECT_EQ(downloaded_files(), std::vector<std::string>{"game.js"});
  EXPECT_EQ(service_.requests("index.html"), 0u);
  EXPECT_EQ(read_text(root_ / "r1" / "index.html"), "<html>shipped</html>");

  // The same revision repaired: the installed files are reused, the build is not trusted.
  std::filesystem::remove(root_ / "r1" / "index.html");
  ASSERT_TRUE(update(/*repair=*/true));
  EXPECT_EQ(downloaded_files(), std::vector<std::string>{"index.html"});
}

// An update trusts an installed file that was not written since its install (re-reading the whole
// revision to change one file would cost more than the download); a repair hashes every one.
TEST_F(RevisionInstallTest, AnUpdateRefetchesDamagedInstalledFiles) {
  const ClientFiles r1 = {{"a.js", "alpha"}, {"b.js", "bravo"}, {"c.js", "charlie"}};
  service_.publish("r1", r1);
  ASSERT_TRUE(update());
  downloaded_files();
  // Same sizes, other bytes; b.js even keeps its old write time: only the digest tells.
  const auto stamp = std::filesystem::last_write_time(root_ / "r1" / "b.js");
  test::write_text(root_ / "r1" / "a.js", "ALPHA");
  test::write_text(root_ / "r1" / "b.js", "BRAVO");
  std::filesystem::last_write_time(root_ / "r1" / "b.js", stamp);

  service_.publish("r2", {{"a.js", "alpha"}, {"b.js", "bravo"}, {"c.js", "charlie"}, {"d.js", "delta"}});
  ASSERT_TRUE(update());
  EXPECT_EQ(downloaded_files(), (std::vector<std::string>{"a.js", "b.js", "d.js"}));
  EXPECT_EQ(read_text(root_ / "r2" / "a.js"), "alpha");
  EXPECT_EQ(read_text(root_ / "r2" / "b.js"), "bravo");
  EXPECT_EQ(read_text(root_ / "r2" / "c.js"), "charlie");
}

// Reused files are checked side by side on several cores: the damaged ones among many (other bytes
// of the same size, a FIFO in a file's place) are fetched again, in the manifest's order, and the
// rest are carried over byte for byte.
TEST_F(RevisionInstallTest, ManyReusedFilesAreCheckedAndOnlyTheDamagedFetched) {
  ClientFiles r1;
  for (int i = 0; i < 300; ++i) {
    r1.push_back({"d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".js", std::string(100 + i, static_cast<char>('a' + i % 26))});
  }
  service_.publish("r1", r1);
  ASSERT_TRUE(update());
  downloaded_files();
  const std::vector<int> damaged = {3, 150, 299};
  for (int i : damaged) test::write_text(root_ / "r1" / r1[i].first, std::string(r1[i].second.size(), '#'));
  std::filesystem::remove(root_ / "r1" / r1[77].first);
  ASSERT_EQ(::mkfifo((root_ / "r1" / r1[77].first).c_str(), 0600), 0);

  ClientFiles r2 = r1;
  r2.push_back({"new.js", "fresh"});
  service_.publish("r2", r2);
  ASSERT_TRUE(update());
  EXPECT_EQ(downloaded_files(), (std::vector<std::string>{r1[3].first, r1[77].first, r1[150].first, r1[299].first, "new.js"}));
  for (const auto& [path, content] : r2) EXPECT_EQ(read_text(root_ / "r2" / path), content) << path;
}

// Two artifacts naming one file ("x/a.js" and "x//a.js") are placed in the manifest's order, so
// the later one's bytes stay, whether they are copied or fetched.
TEST_F(RevisionInstallTest, AFileNamedTwiceKeepsTheLaterArtifact) {
  service_.publish("r1", {{"x/a.js", "one"}});
  ASSERT_TRUE(update());
  service_.server.serve("/client/two.js", "two");
  auto artifact = [](const std::string& path, const std::string& content, const std::string& url = {}) {
    nlohmann::ordered_json entry = {{"path", path}};
    if (!url.empty()) entry["url"] = url;
    entry["sha256"] = sha256_hex(content);
    entry["size"] = content.size();
    return entry;
  };
  auto manifest = [](const std::string& revision, nlohmann::ordered_json artifacts) {
    return nlohmann::ordered_json{{"revision", revision}, {"artifacts", std::move(artifacts)}}.dump();
  };
  service_.publish_manifest(manifest("r2", {artifact("x/a.js", "one"), artifact("x//a.js", "two", "two.js")}));
  auto answer = update();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_text(root_ / "r2" / "x" / "a.js"), "two");
  // The earlier artifact is fetched (its installed copy is damaged), the later one comes from the
  // build after it.
  write_text(root_ / "r2" / "x" / "a.js", "TWO");
  write_text(dist_ / "x" / "a.js", "one");
  service_.publish_manifest(manifest("r3", {artifact("x//a.js", "two", "two.js"), artifact("x/./a.js", "one")}));
  answer = update();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(service_.requests("two.js"), 2u);
  EXPECT_EQ(read_text(root_ / "r3" / "x" / "a.js"), "one");
}

// A link put into the revision folder is never carried into the next revision: its bytes are.
TEST_F(RevisionInstallTest, LinksInTheInstalledRevisionBecomePlainFiles) {
  service_.publish("r1", {{"a.js", "alpha"}});
  ASSERT_TRUE(update());
  test::write_text(folder_ / "outside.js", "alpha");
  std::filesystem::remove(root_ / "r1" / "a.js");
  std::filesystem::create_symlink(folder_ / "outside.js", root_ / "r1" / "a.js");
  service_.publish("r2", {{"a.js", "alpha"}, {"b.js", "bravo"}});
  ASSERT_TRUE(update());
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(root_ / "r2" / "a.js")));
  EXPECT_EQ(read_text(root_ / "r2" / "a.js"), "alpha");
  EXPECT_EQ(service_.requests("a.js"), 1u);
}

TEST_F(RevisionInstallTest, DigestsAreLookedUpExactlyAsWritten) {
  const ClientFiles files = {{"a.js", "alpha"}};
  service_.publish("r1", files);
  ASSERT_TRUE(update());
  // r2 names the same bytes with its digest in capital letters: no entry matches, so it is fetched.
  std::string upper = test::manifest_text("r2", files);
  const std::string digest = sha256_hex("alpha");
  std::string shouting = digest;
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(upper.find(digest), digest.size(), shouting);
  service_.publish_manifest(upper);
  downloaded_files();
  auto answer = update();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(downloaded_files(), std::vector<std::string>{"a.js"});
}

TEST_F(RevisionInstallTest, AddressesResolveAgainstTheManifest) {
  const std::string absolute = service_.server.url("/elsewhere/b.js");
  service_.server.serve("/client/sub/a.js", "relative");
  service_.server.serve("/elsewhere/b.js", "absolute");
  service_.server.serve("/client/c.js", "by url");
  service_.publish_manifest(R"({"revision":"r1","artifacts":[)"
                            R"({"path":"sub/a.js","sha256":")" + sha256_hex("relative") + R"(","size":8},)"
                            R"({"path":"b.js","url":")" + absolute + R"(","sha256":")" + sha256_hex("absolute") +
                            R"(","size":8},)"
                            R"({"path":"c/c.js","url":"c.js","sha256":")" + sha256_hex("by url") +
                            R"(","size":6}]})");
  auto answer = update();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_text(root_ / "r1" / "sub" / "a.js"), "relative");
  EXPECT_EQ(read_text(root_ / "r1" / "b.js"), "absolute");
  EXPECT_EQ(read_text(root_ / "r1" / "c" / "c.js"), "by url");
}

// A download that fails midway changes nothing that is served or recorded; its staging folder
// stays until the next install of that revision clears it.
TEST_F(RevisionInstallTest, AnInterruptedInstallLeavesTheServedRevisionAlone) {
  service_.publish("r1", {{"index.html", "one"}});
  ASSERT_TRUE(update());
  const std::string record = read_text(root_ / "installed.json");

  const ClientFiles r2 = {{"index.html", "two"}, {"big.bin", std::string(1000, 'b')}, {"late.js", "late"}};
  struct Failure {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::string big_url = service_.server.url("/client/big.bin");
  const std::vector<Failure> failures = {
      {"a missing file", [&] { service_.server.answer_status("/client/big.bin", 404); },
       big_url + " answered 404 Not Found"},
      {"one byte more than declared",
       [&] { service_.server.serve("/client/big.bin", std::string(1001, 'b')); },
       "big.bin is 1001 bytes, the manifest says 1000"},
      // The transfer stops once more follows the piece that passed the size: the text states
      // only what had arrived (checked below).
      {"far more than declared", [&] { service_.server.serve_generated("/client/big.bin", 50'000'000); }, ""},
      {"one byte changed", [&] { service_.server.serve("/client/big.bin", std::string(999, 'b') + "c"); },
       "big.bin failed its sha256 check"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    service_.publish("r2", r2);
    failure.arrange();
    auto answer = update();
    ASSERT_FALSE(answer);
    if (!failure.error.empty()) {
      EXPECT_EQ(answer.error(), failure.error);
    } else {
      const std::string prefix = "big.bin is more than ";
      const std::string suffix = " bytes, the manifest says 1000";
      ASSERT_TRUE(answer.error().starts_with(prefix) && answer.error().ends_with(suffix)) << answer.error();
      const std::string count =
          answer.error().substr(prefix.size(), answer.error().size() - prefix.size() - suffix.size());
      EXPECT_GT(std::stoull(count), 1000u) << answer.error();
      EXPECT_LT(std::stoull(count), 50'000'000u) << "the transfer stopped early";
    }
    EXPECT_TRUE(answer.error().starts_with("big.bin") || answer.error().starts_with(big_url)) << answer.error();
    EXPECT_EQ(live_->current->get(), root_ / "r1");
    EXPECT_EQ(read_text(root_ / "installed.json"), record);
    EXPECT_TRUE(std::filesystem::exists(root_ / "r2.partial" / "index.html"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "r2.partial" / "big.bin")) << "bad bytes are not kept";
    EXPECT_EQ(service_.requests("late.js"), 0u) << "nothing after the failure is fetched";
    EXPECT_FALSE(live_->busy);
  }

  write_text(root_ / "r2.partial" / "stale.txt", "left over");
  service_.publish("r2", r2);
  auto answer = update();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(std::filesystem::exists(root_ / "r2.partial"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "r2" / "stale.txt"));
  EXPECT_EQ(read_installed_record(root_), (Installed{"r2", "r1", 0}));
}

// Files are checked as they arrive and written to disk behind the transfers, a file of many
// megabytes in many pieces. Whichever side finds a failure, the one reported is the first in the
// manifest's order, and no file that failed stays.
TEST_F(RevisionInstallTest, FilesAreWrittenWholeAndTheFirstFailureIsReported) {
  std::string big(24u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 8);
  service_.publish("r1", {{"big.bin", big}, {"small.js", "small"}});
  auto answer = update();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(read_text(root_ / "r1" / "big.bin") == big);
  EXPECT_EQ(read_text(root_ / "r1" / "small.js"), "small");

  // "d" cannot be made (the folder of "d/f.js" stands there); later, "e.js" fails its check.
  service_.publish("r2", {{"a.js", "alpha"}, {"d", "delta"}, {"d/f.js", "foxtrot"}, {"e.js", "echo"}});
  service_.server.serve("/client/e.js", "ECHO");
  answer = update();
  ASSERT_FALSE(answer);
  const auto staging = root_ / "r2.partial";
  EXPECT_EQ(answer.error(), (staging / "d").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_text(staging / "a.js"), "alpha");
  EXPECT_FALSE(std::filesystem::exists(staging / "e.js"));
  EXPECT_EQ(read_installed_record(root_), (Installed{"r1", std::nullopt, 0}));
  EXPECT_EQ(live_->current->get(), root_ / "r1");
}

TEST_F(RevisionInstallTest, PruningKeepsTheNewThePreviousAndPlainFiles) {
  service_.publish("A", {{"index.html", "a"}});
  ASSERT_TRUE(update());
  service_.publish("B", {{"index.html", "b"}});
  ASSERT_TRUE(update());
  write_text(root_ / "X.partial" / "f", "stale staging");
  write_text(root_ / "foreign" / "f", "someone else's");
  write_text(root_ / "foreign" / "deep" / "er" / "g", "nested");
  write_text(root_ / "notes.txt", "a plain file");
  // Links inside a pruned folder, or pruned themselves, go as links: what they lead to stays.
  write_text(folder_ / "outside" / "kept.txt", "not the launcher's");
  std::filesystem::create_directory_symlink(folder_ / "outside", root_ / "A" / "linked");
  std::filesystem::create_symlink(folder_ / "outside" / "kept.txt", root_ / "foreign" / "deep" / "link.txt");
  std::filesystem::create_directory_symlink(folder_ / "outside", root_ / "linked-folder");
  service_.publish("C", {{"index.html", "c"}});
  ASSERT_TRUE(update());

  // The pruned folders are out of the way when the update ends, and gone once their removal is. The
  // removal runs beside the update and may already be over, its folder gone with it.
  auto at_the_end = entry_names(root_);
  std::erase(at_the_end, std::string(removal_folder_name));
  EXPECT_EQ(at_the_end, (std::vector<std::string>{"B", "C", "installed.json", "notes.txt"}));
  live_->removal.wait();
  EXPECT_EQ(entry_names(root_), (std::vector<std::string>{"B", "C", "installed.json", "notes.txt"}));
  EXPECT_EQ(read_installed_record(root_), (Installed{"C", "B", 0}));
  EXPECT_EQ(read_text(folder_ / "outside" / "kept.txt"), "not the launcher's");
}

// What stands at the removal folder's name: a removal that the launcher's end cut short (the next
// pruning finishes it, even where it holds a doomed folder's name), a plain file (it stays, and
// the pruning is done at once), a link to a folder (removed as a link, as any other).
TEST_F(RevisionInstallTest, PruningCopesWithWhatStandsAtTheRemovalFolder) {
  const std::filesystem::path removal = root_ / removal_folder_name;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"a removal cut short",
       [&] {
         write_text(removal / "A" / "f", "left by the last run");
         write_text(removal / "Z" / "deep" / "g", "left by the last run");
       },
       {"B", "C", "installed.json"}},
      {"a plain file", [&] { write_text(removal, "someone's notes"); },
       {removal_folder_name, "B", "C", "installed.json"}},
      {"a link to a folder", [&] { std::filesystem::create_directory_symlink(folder_ / "outside", removal); },
       {"B", "C", "installed.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    write_text(folder_ / "outside" / "kept.txt", "not the launcher's");
    for (const char* revision : {"A", "B"}) {
      service_.publish(revision, {{"index.html", revision}});
      ASSERT_TRUE(update());
    }
    c.arrange();
    service_.publish("C", {{"index.html", "c"}});
    ASSERT_TRUE(update());
    live_->removal.wait();
    EXPECT_EQ(entry_names(root_), c.left);
    EXPECT_EQ(read_text(folder_ / "outside" / "kept.txt"), "not the launcher's");
    EXPECT_EQ(read_text(root_ / "B" / "index.html"), "B");
  }
}

// A start clears what a killed install left: staging folders (a part of a revision, or the whole
// old one that a repair exchanged out) and what the removal folder still holds. The installed
// revision, the one kept for a rollback, every other folder and plain file stay, and so does a
// staging folder that an install holds: of another launcher (held) or of this one (`busy`).
TEST_F(RevisionInstallTest, AStartClearsWhatAKilledInstallLeftAndNothingElse) {
  const std::filesystem::path removal = root_ / removal_folder_name;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> left;  // the channel folder after the start
    bool busy = false;
  };
  const std::vector<std::string> installed = {"A", "B", "installed.json"};
  std::vector<FileDescriptor> holds;
  const std::vector<Case> cases = {
      {"nothing left", [] {}, installed},
      {"a killed download", [&] { write_text(root_ / "C.partial" / "index.html", "c"); }, installed},
      // Killed between the exchange and the pruning: the old revision lies under the staging name.
      {"a repair's old revision", [&] { write_text(root_ / "B.partial" / "index.html", "old b"); }, installed},
      {"a removal cut short", [&] { write_text(removal / "Z" / "deep" / "g", "left by the last run"); }, installed},
      {"all of them at once",
       [&] {
         write_text(root_ / "B.partial" / "index.html", "old b");
         write_text(root_ / "C.partial" / "index.html", "c");
         write_text(removal / "B.partial" / "index.html", "a name the removal holds already");
       },
       installed},
      {"an older revision, a foreign folder and plain files",
       [&] {
         write_text(root_ / "old" / "index.html", "old");
         write_text(root_ / "notes.txt", "a plain file");
         write_text(root_ / "X.partial", "a file under a staging name");
       },
       {"A", "B", "X.partial", "installed.json", "notes.txt", "old"}},
      {"a link under a staging name",
       [&] {
         write_text(folder_ / "outside" / "kept.txt", "not the launcher's");
         std::filesystem::create_directory_symlink(folder_ / "outside", root_ / "L.partial");
       },
       {"A", "B", "L.partial", "installed.json"}},
      {"an install of another launcher under way",
       [&] {
         write_text(root_ / "C.partial" / "index.html", "c");
         auto hold = lock_folder(root_ / "C.partial");
         ASSERT_TRUE(hold && *hold);
         holds.push_back(std::move(**hold));
       },
       {"A", "B", "C.partial", "installed.json"}},
      {"an install of this launcher under way", [&] { write_text(root_ / "C.partial" / "index.html", "c"); },
       {"A", "B", "C.partial", "installed.json"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(folder_ / "outside");
    holds.clear();
    for (const char* revision : {"A", "B"}) {
      service_.publish(revision, {{"index.html", revision}});
      ASSERT_TRUE(update());
    }
    live_->removal.wait();
    c.arrange();
    // The start: the channel made afresh, then cleared.
    auto started = create_client_channel(&shell_, "live", root_, dist_, "bundled", test::test_pubkey());
    started->busy = c.busy;
    clear_interrupted_installs(*started);
    started->removal.wait();
    EXPECT_EQ(entry_names(root_), c.left);
    EXPECT_EQ(started->current->get(), root_ / "B");
    EXPECT_EQ(read_text(root_ / "B" / "index.html"), "B");
    EXPECT_EQ(read_text(root_ / "A" / "index.html"), "A");
    EXPECT_EQ(read_installed_record(root_), (Installed{"B", "A", 0}));
    if (std::filesystem::exists(folder_ / "outside")) {
      EXPECT_EQ(read_text(folder_ / "outside" / "kept.txt"), "not the launcher's");
    }
  }
}

// A staging folder that an install of another launcher holds is that install's: an install of the
// same revision here fails at once and leaves it, and an install of another revision does not
// prune it. Once it is let go, it is anybody's.
TEST_F(RevisionInstallTest, AStagingFolderAnotherLauncherHoldsIsLeftToIt) {
  service_.publish("A", {{"index.html", "a"}});
  ASSERT_TRUE(update());
  write_text(root_ / "B.partial" / "index.html", "being written");
  auto hold = lock_folder(root_ / "B.partial");
  ASSERT_TRUE(hold && *hold);

  service_.publish("B", {{"index.html", "b"}});
  auto answer = update();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), update_already_running_text);
  EXPECT_EQ(read_text(root_ / "B.partial" / "index.html"), "being written");
  EXPECT_FALSE(live_->busy);

  service_.publish("C", {{"index.html", "c"}});
  ASSERT_TRUE(update());
  live_->removal.wait();
  EXPECT_EQ(entry_names(root_), (std::vector<std::string>{"A", "B.partial", "C", "installed.json"}));

  hold->reset();
  service_.publish("B", {{"index.html", "b"}});
  ASSERT_TRUE(update());
  live_->removal.wait();
  EXPECT_EQ(entry_names(root_), (std::vector<std::string>{"B", "C", "installed.json"}));
  EXPECT_EQ(read_text(root_ / "B" / "index.html"), "b");
}

// Removing the client waits for the pruned revision's removal: both would list the same folder.
TEST_F(RevisionInstallTest, RemovingTheClientRightAfterAPruningLeavesNothing) {
  ClientFiles many;  // placed from the build, so nothing is downloaded
  for (int i = 0; i < 2000; ++i) {
    many.emplace_back("f" + std::to_string(i % 20) + "/" + std::to_string(i) + ".js", "x");
    write_text(dist_ / many.back().first, "x");
  }
  for (const char* revision : {"A", "B", "C"}) {
    service_.publish(revision, many);
    ASSERT_TRUE(update());
  }
  auto cleared = clear_client_channel(*live_);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(entry_names(root_), std::vector<std::string>{});
}

TEST_F(RevisionInstallTest, ReinstallingTheServedRevisionSwapsItsFolder) {
  service_.publish("A", {{"index.html", "a"}});
  ASSERT_TRUE(update());
  write_text(root_ / "A" / "index.html", "damaged");
  write_text(root_ / "A" / "extra.txt", "not in the manifest");
  auto answer = update(/*repair=*/true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_text(root_ / "A" / "index.html"), "a");
  EXPECT_FALSE(std::filesystem::exists(root_ / "A" / "extra.txt"));
  EXPECT_EQ(live_->current->get(), root_ / "A");
  EXPECT_EQ(read_installed_record(root_), (Installed{"A", std::nullopt, 0}));
}

}  // namespace
}  // namespace vessmark
