// What the pages stored where an earlier release's engine kept it (a folder of the program's name in
// the user's data folder) moves to the launcher's own web view folder at the first start that names
// it, and is never lost on the way: across two file systems (the launcher's data folder a link to
// another disk) it is copied, and where the copy fails the engine stays on the earlier folder. The
// earlier cache moves where it can and goes otherwise.
#include "app/startup/web_view_folders.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "app/startup/run.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/temp_dir.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using Step = WebDataStep;

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Whether /dev/shm (a memory file system on most Linux machines) is another file system than the
// temporary folder, one that this user may write.
bool second_file_system_at_hand() {
  struct stat temporary = {};
  struct stat shared = {};
  return ::stat(fs::temp_directory_path().c_str(), &temporary) == 0 && ::stat("/dev/shm", &shared) == 0 &&
         temporary.st_dev != shared.st_dev && ::access("/dev/shm", W_OK) == 0;
}

// A fresh folder on that other file system, removed with what it holds at the end (or by remove(),
// for a process that ends without unwinding); empty where the machine has none.
class OtherDisk {
 public:
  OtherDisk() {
    std::string pattern = "/dev/shm/vessmark-other-disk-XXXXXX";
    if (second_file_system_at_hand() && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherDisk() { remove(); }
  void remove() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The user's data and cache folders under `home`, each holding the launcher's own folder, which is
// a link to a folder on `other_disk` when that is given (as a player links it to another disk).
struct Home {
  fs::path data_home, cache_home, local, cache;
  std::map<KnownFolder, fs::path> known() const {
    return {{KnownFolder::local_app_data, local}, {KnownFolder::local_cache, cache}};
  }
};
Home lay_out_home(const fs::path& home, const fs::path& other_disk) {
  Home laid{home / "share", home / "cache", home / "share" / "net.vessmark.launcher",
            home / "cache" / "net.vessmark.launcher"};
  fs::create_directories(laid.data_home);
  fs::create_directories(laid.cache_home);
  if (other_disk.empty()) {
    fs::create_directories(laid.local);
    fs::create_directories(laid.cache);
  } else {
    fs::create_directories(other_disk / "data");
    fs::create_directories(other_disk / "cache");
    fs::create_symlink(other_disk / "data", laid.local);
    fs::create_symlink(other_disk / "cache", laid.cache);
  }
  return laid;
}

// What an earlier release's engine left: a stored choice, nested storage, a link and a private file.
void lay_out_earlier(const fs::path& earlier) {
  write(earlier / "localstorage" / "vessmark_app_0.localstorage", "muted");
  write(earlier / "indexeddb" / "v1" / "worlds" / "IndexedDB.sqlite3", std::string(300'000, 'w'));
  fs::create_symlink("localstorage/vessmark_app_0.localstorage", earlier / "stored-choice");
  write(earlier / "hsts-storage.sqlite", "hsts");
  fs::permissions(earlier / "hsts-storage.sqlite", fs::perms::owner_read | fs::perms::owner_write);
}

// The earlier release's storage, whole, at `folder`. Throws nothing: a death test's child must get
// to its own clean-up.
void expect_earlier_storage_at(const fs::path& folder) {
  EXPECT_EQ(read(folder / "localstorage" / "vessmark_app_0.localstorage"), "muted");
  EXPECT_EQ(read(folder / "indexeddb" / "v1" / "worlds" / "IndexedDB.sqlite3"), std::string(300'000, 'w'));
  std::error_code error;
  EXPECT_EQ(fs::read_symlink(folder / "stored-choice", error), "localstorage/vessmark_app_0.localstorage");
  EXPECT_EQ(fs::status(folder / "hsts-storage.sqlite", error).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WebDataSteps, EachFailureMovesOnUntilTheEngineHasAFolder) {
  struct Case {
    const char* what;
    WebDataFacts facts;
    Step step;
  };
  const Case cases[] = {
      {"nothing stored yet", {}, Step::use_folder},
      {"a later start", {.folder = true}, Step::use_folder},
      {"a later start beside an earlier folder (the earlier release ran again)",
       {.folder = true, .earlier = true},
       Step::use_folder},
      {"the first start", {.earlier = true}, Step::rename_earlier},
      {"the rename crossed two file systems",
       {.earlier = true, .rename_failed = true, .other_disk = true},
       Step::set_aside},
      {"the rename failed otherwise", {.earlier = true, .rename_failed = true}, Step::use_earlier},
      {"set aside", {.aside = true, .rename_failed = true, .other_disk = true}, Step::copy_aside},
      {"setting aside failed",
       {.earlier = true, .rename_failed = true, .other_disk = true, .set_aside_failed = true},
       Step::use_earlier},
      {"the copy failed", {.aside = true, .copy_failed = true}, Step::put_back},
      {"put back after the copy failed",
       {.earlier = true, .rename_failed = true, .other_disk = true, .copy_failed = true},
       Step::use_earlier},
      {"a put back that failed", {.aside = true, .copy_failed = true, .put_back_failed = true}, Step::use_aside},
      {"the copy is in place", {.folder = true, .aside = true}, Step::clear_aside},
      {"its source could not be removed", {.folder = true, .aside = true, .clear_failed = true}, Step::use_folder},
      {"a start cut short before the copy ended", {.aside = true}, Step::copy_aside},
      {"...and an earlier release ran meanwhile", {.earlier = true, .aside = true}, Step::copy_aside},
      {"...and its copy failed", {.earlier = true, .aside = true, .copy_failed = true}, Step::use_aside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(next_web_data_step(c.facts), c.step);
  }
}

TEST(WebViewFolders, LieInTheLaunchersOwnFoldersAndTheEarlierOnesBeside) {
  const FixedKnownFolders known({{KnownFolder::local_app_data, "/home/ann/.local/share/net.vessmark.launcher"},
                                 {KnownFolder::local_cache, "/home/ann/.cache/net.vessmark.launcher"}});
  EXPECT_EQ(launcher_web_folders(known), (WebFolders{"/home/ann/.local/share/net.vessmark.launcher/web-view",
                                                     "/home/ann/.cache/net.vessmark.launcher/web-view"}));
  EXPECT_EQ(earlier_web_folders(known),
            (WebFolders{"/home/ann/.local/share/vessmark-launcher", "/home/ann/.cache/vessmark-launcher"}));
  // A folder the system cannot name is the engine's choice, and nothing is taken for it.
  const FixedKnownFolders none({});
  EXPECT_EQ(launcher_web_folders(none), WebFolders{});
  EXPECT_EQ(earlier_web_folders(none), WebFolders{});
}

TEST(SettleWebFolders, WhatThePagesStoredMovesOnceOnTheSameDiskOrTheOther) {
  OtherDisk other;
  struct Case {
    const char* what;
    bool other_disk;
    bool folder_there;  // a later start
    bool earlier_there;
  };
  const Case cases[] = {
      {"the first start, on one disk", false, false, true},
      {"the first start, the launcher's data folder a link to another disk", true, false, true},
      {"a later start, on one disk", false, true, true},
      {"a later start, on another disk", true, true, true},
      {"nothing stored before", true, false, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_disk && other.path().empty()) {
      std::cerr << "no second file system to write on (/dev/shm): " << c.what << " left out\n";
      continue;
    }
    testing::TempDir home;
    const fs::path disk = other.path() / std::to_string(++number);
    const Home laid = lay_out_home(home.path(), c.other_disk ? disk : fs::path());
    const FixedKnownFolders known(laid.known());
    const WebFolders own = launcher_web_folders(known);
    const WebFolders earlier = earlier_web_folders(known);
    if (c.earlier_there) {
      lay_out_earlier(earlier.data);
      write(earlier.cache / "WebKitCache" / "Version 16" / "Blobs" / "blob", "cached");
    }
    if (c.folder_there) {
      write(own.data / "localstorage" / "vessmark_app_0.localstorage", "music on");
      write(own.cache / "WebKitCache" / "kept", "kept");
    }

    EXPECT_EQ(settle_web_folders(own, earlier), own);
    if (c.folder_there) {
      // Moved once: the launcher's folder is the player's now, and the earlier one is not touched.
      EXPECT_EQ(read(own.data / "localstorage" / "vessmark_app_0.localstorage"), "music on");
      expect_earlier_storage_at(earlier.data);
      EXPECT_EQ(read(own.cache / "WebKitCache" / "kept"), "kept");
    } else if (c.earlier_there) {
      expect_earlier_storage_at(own.data);
      EXPECT_FALSE(fs::exists(earlier.data));
      // The cache moves where a rename takes it; across disks it is made again.
      EXPECT_EQ(read(own.cache / "WebKitCache" / "Version 16" / "Blobs" / "blob"), c.other_disk ? "" : "cached");
    } else {
      EXPECT_FALSE(fs::exists(own.data));
    }
    if (c.earlier_there && !c.folder_there) {
      EXPECT_FALSE(fs::exists(earlier.cache));
    }
    // Nothing of the move is left: no set-aside folder, no copy's staging folder.
    EXPECT_EQ(
        testing::entry_names(laid.data_home),
        (c.folder_there && c.earlier_there ? std::vector<std::string>{"net.vessmark.launcher", "vessmark-launcher"}
                                           : std::vector<std::string>{"net.vessmark.launcher"}));
    EXPECT_EQ(testing::entry_names(laid.local),
              (c.folder_there || c.earlier_there ? std::vector<std::string>{"web-view"} : std::vector<std::string>{}));
  }
}

// A start killed while it copied across disks, or after the copy but before its source went: the
// next start copies again from the source it set aside, or clears that source, and the staging
// folder a kill left is never taken for the copy.
TEST(SettleWebFolders, AStartCutShortIsFinishedByTheNext) {
  OtherDisk other;
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "killed after the copy" : "killed mid-copy");
    testing::TempDir home;
    const Home laid =
        lay_out_home(home.path(), other.path().empty() ? fs::path() : other.path() / (copied ? "after" : "mid"));
    const FixedKnownFolders known(laid.known());
    const WebFolders own = launcher_web_folders(known);
    const WebFolders earlier = earlier_web_folders(known);
    fs::path aside = earlier.data;
    aside += ".moving";
    lay_out_earlier(aside);
    if (copied) {
      lay_out_earlier(own.data);
    } else {
      write(laid.local / "web-view.partial" / "localstorage" / "vessmark_app_0.localstorage", "half");
    }
    EXPECT_EQ(settle_web_folders(own, earlier), own);
    expect_earlier_storage_at(own.data);
    EXPECT_EQ(testing::entry_names(laid.data_home), std::vector<std::string>{"net.vessmark.launcher"});
    EXPECT_EQ(testing::entry_names(laid.local), std::vector<std::string>{"web-view"});
  }
}

// Across two disks, under a file-size limit that the copy passes: the copy fails, what it wrote is
// gone, and the engine stays on the earlier folder, which holds all it held. (A death test runs the
// whole case again in a process of its own: the checks are the child's.)
[[noreturn]] void settle_past_a_file_size_limit() {
  ignore_write_signals();
  OtherDisk other;
  testing::TempDir home;
  const Home laid = lay_out_home(home.path(), other.path());
  const FixedKnownFolders known(laid.known());
  const WebFolders own = launcher_web_folders(known);
  const WebFolders earlier = earlier_web_folders(known);
  lay_out_earlier(earlier.data);
  rlimit unbounded{};
  ::getrlimit(RLIMIT_FSIZE, &unbounded);
  const rlimit small{64 * 1024, unbounded.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const WebFolders used = settle_web_folders(own, earlier);
  ::setrlimit(RLIMIT_FSIZE, &unbounded);
  expect_earlier_storage_at(earlier.data);
  EXPECT_EQ(used, (WebFolders{earlier.data, own.cache}));
  EXPECT_EQ(testing::entry_names(laid.data_home),
            (std::vector<std::string>{"net.vessmark.launcher", "vessmark-launcher"}));
  EXPECT_EQ(testing::entry_names(laid.local), std::vector<std::string>{});
  other.remove();
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SettleWebFoldersDeathTest, WhereTheCopyFailsTheEngineStaysOnTheEarlierFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!second_file_system_at_hand()) GTEST_SKIP() << "no second file system to write on (/dev/shm)";
  EXPECT_EXIT(settle_past_a_file_size_limit(), ::testing::ExitedWithCode(0),
              "what the pages stored stays in .*/share/vessmark-launcher: .*IndexedDB.sqlite3: File too large");
}

// Through the start: the launcher, whose data folder is a link to another disk where a second file
// system is at hand, starts with an earlier release's storage beside it; once it is the running
// instance and before any window exists, the shell is given its own folders, which hold it all.
[[noreturn]] void start_launcher(bool other_disk) {
  ::unsetenv("KVO_CLIENT_DIST");
  ::unsetenv("KVO_BETA_CLIENT_DIST");
  // The process ends inside the launcher's loop, which removes them.
  static OtherDisk other;
  static testing::TempDir home;
  const Home laid = lay_out_home(home.path(), other_disk ? other.path() : fs::path());
  lay_out_earlier(earlier_web_folders(FixedKnownFolders(laid.known())).data);
  const fs::path install = home.path() / "install";
  write(install / "dist" / "index.html", "<html></html>");
  Platform platform;
  std::map<KnownFolder, fs::path> known = laid.known();
  known[KnownFolder::roaming_app_data] = home.path() / "config";
  known[KnownFolder::resources] = install;
  platform.known_folders = std::make_shared<FixedKnownFolders>(known);
  const AppContext context = build_app_context(command_names());
  FakeShell shell;
  shell.run_on_main_thread([&] {
    const auto used = shell.web_folders();
    std::cerr << "web view in " << (used ? used->data.string() : "the engine's choice") << std::endl;
    EXPECT_EQ(used, launcher_web_folders(FixedKnownFolders(known)));
    if (used) expect_earlier_storage_at(used->data);
    EXPECT_EQ(testing::entry_names(laid.data_home), std::vector<std::string>{"net.vessmark.launcher"});
    const bool passed = !::testing::Test::HasFailure();
    std::error_code ignored;
    fs::remove_all(home.path(), ignored);
    other.remove();
    std::exit(passed ? 0 : 1);
  });
  const std::vector<std::string> args{(install / "vessmark-launcher").string()};
  std::exit(run_launcher(shell, context, platform, args, begin_launch(platform.executable_path, args)));
}

TEST(SettleWebFoldersDeathTest, TheStartMovesTheEarlierFolderBeforeTheEngineStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool other_disk : {false, true}) {
    if (other_disk && !second_file_system_at_hand()) continue;
    SCOPED_TRACE(other_disk ? "the data folder a link to another disk" : "one disk");
    EXPECT_EXIT(start_launcher(other_disk), ::testing::ExitedWithCode(0),
                "web view in .*/share/net.vessmark.launcher/web-view\n");
  }
}

}  // namespace
}  // namespace vessmark
