// The order in which an installed hub plugin reaches the disk: every file and folder of the plugin
// first, and nothing else on the disk, then the folder's new name, then the plugin folder's
// entries, and only then the settings that enable it, so that a power cut never leaves an enabled
// plugin of empty files; and what a start would find if the launcher were killed between any two
// steps: the old plugin whole or the new one, never none in between, and nothing of the kill left
// once the start has cleared it; what a refused exchange leaves; and that a start of another
// launcher at any step leaves the install whole. This program stands in for the system's flushes,
// renames and removals to see each step, so it is a program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/launcher_config.hpp"
#include "core/os_error.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "fixtures/durability/exchange_refusals.hpp"
#include "hub/hub_install.hpp"
#include "hub/hub_site.hpp"
#include "hub/plugin_swap.hpp"

namespace vessmark::hub_test {
namespace {

class HubInstallSteps : public HubTest {};

TEST_F(HubInstallSteps, ThePluginReachesTheDiskBeforeTheSettingsEnableIt) {
  ASSERT_TRUE(test::disk_steps_watched());
  const std::string settings_folder = dir_.path().filename().string();
  const struct {
    const char* name;
    const char* version;
    bool exchange_refused;
    std::vector<std::string> swap;  // the steps that put the new folder in place
  } cases[] = {
      {"a first install", "1.0.0", false, {"rename .partial-demo to demo"}},
      // The installed folder changes places with the new one in one step; the old one is removed
      // under the staging folder's name.
      {"an update", "1.1.0", false, {"exchange .partial-demo with demo"}},
      {"an update on a file system without the exchange",
       "1.2.0",
       true,
       {"exchange .partial-demo with demo: refused", "rename demo to .old-demo", "rename .partial-demo to demo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish({offer("demo", c.version)});
    // The staging folder's flushes run on several threads at once, in no fixed order: sorted.
    std::vector<std::string> expected = {"flush file .hub", "flush file main.js", "flush file manifest.json",
                                         "flush folder .partial-demo"};
    expected.insert(expected.end(), c.swap.begin(), c.swap.end());
    expected.insert(expected.end(),
                    {"flush folder user", "flush file .launcher.json.*.tmp",
                     "rename .launcher.json.*.tmp to launcher.json", "flush folder " + settings_folder});
    test::refuse_exchanges_with(c.exchange_refused ? EINVAL : 0);
    test::start_recording_disk_steps();
    const Status installed = hub_install_plugin(state_, context_, "demo");
    std::vector<std::string> steps = test::stop_recording_disk_steps();
    test::refuse_exchanges_with(0);
    ASSERT_TRUE(installed) << installed.error();
    std::sort(steps.begin(), std::find_if(steps.begin(), steps.end(),
                                          [](const std::string& step) { return !step.starts_with("flush "); }));
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(read(user_ / "demo" / "main.js"), "// demo " + std::string(c.version) + "\n");
    EXPECT_EQ(user_entries(), std::vector<std::string>{"demo"});
  }
}

// What a start would find of the plugin `id` were the launcher killed now, in a copy of the user
// plugin folder (the start's own repairs must not touch the install that goes on): the version the
// scan lists after the start made the plugin folders, followed by what is wrong with it, if
// anything: files that are not that version's, no ".hub" marker, a problem, settings on the disk
// that leave it off, or a staging folder or one moved aside that the start left. "none" when the
// scan lists no such plugin.
class StartView {
 public:
  StartView(fs::path shipped, fs::path user, fs::path settings, fs::path scratch, std::string hub_url)
      : shipped_(std::move(shipped)), user_(std::move(user)), settings_(std::move(settings)),
        scratch_(std::move(scratch)), hub_url_(std::move(hub_url)) {}

  std::string of(const std::string& id) {
    // The staging folder's flushes run on several threads at once: each look has its own copy.
    const fs::path copy = scratch_ / std::to_string(++looks_) / "user";
    fs::create_directories(copy.parent_path());
    fs::copy(user_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto roots = create_plugin_roots(shipped_, copy);
    const auto plugins = scan_installed_plugins(*roots, load_launcher_config(settings_).enabled_plugins);
    const auto plugin = std::find_if(plugins.begin(), plugins.end(),
                                     [&](const InstalledPlugin& found) { return found.manifest.id == id; });
    std::string view = "none";
    if (plugin != plugins.end()) {
      const std::string& version = plugin->manifest.version;
      view = version;
      for (const auto& [path, bytes] : plugin_files(id, version)) {
        if (read_or_none(copy / id / path) != bytes) view += " partial";
      }
      if (plugin->source != "hub" || read_or_none(copy / id / ".hub") != hub_url_) view += " unmarked";
      if (plugin->problem) view += " with a problem";
      if (!plugin->enabled) view += " off";
    }
    for (const auto& entry : fs::directory_iterator(copy)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) view += " beside " + name;
    }
    std::error_code ignored;
    fs::remove_all(copy.parent_path(), ignored);
    return view;
  }

 private:
  static std::string read_or_none(const fs::path& file) { return read_file(file, record_file_cap).value_or("<none>"); }

  const fs::path shipped_, user_, settings_, scratch_;
  const std::string hub_url_;
  std::atomic<int> looks_{0};
};

TEST_F(HubInstallSteps, AStartBetweenAnyTwoStepsFindsTheOldPluginOrTheNew) {
  ASSERT_TRUE(test::disk_steps_watched());
  const struct {
    const char* name;
    const char* id;
    bool installed_before;  // 1.0.0 installed and enabled before 1.1.0 is
    bool exchange_refused;
    std::set<std::string> found;  // what a start may find between two steps
  } cases[] = {
      // Before the settings enable it, a first install's plugin is in place but off, as after a
      // failed settings save.
      {"a first install", "fresh", false, false, {"none", "1.1.0 off", "1.1.0"}},
      {"an update", "swapped", true, false, {"1.0.0", "1.1.0"}},
      // Without the exchange the old folder is moved aside before the new one takes its name; a
      // start puts it back when a kill came between the two.
      {"an update on a file system without the exchange", "renamed", true, true, {"1.0.0", "1.1.0"}},
  };
  StartView start(shipped_, user_, dir_.path() / "launcher.json", dir_.path() / "looks", index_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installed_before) {
      publish({offer(c.id, "1.0.0")});
      const Status first = hub_install_plugin(state_, context_, c.id);
      ASSERT_TRUE(first) << first.error();
      ASSERT_EQ(start.of(c.id), "1.0.0");
    }
    publish({offer(c.id, "1.1.0")});
    std::mutex guard;
    std::set<std::string> found;
    int looks = 0;
    test::before_each_step([&] {
      const std::string view = start.of(c.id);
      std::lock_guard lock(guard);
      ++looks;
      found.insert(view);
    });
    test::refuse_exchanges_with(c.exchange_refused ? EINVAL : 0);
    const Status installed = hub_install_plugin(state_, context_, c.id);
    test::refuse_exchanges_with(0);
    test::before_each_step({});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_GT(looks, 0);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(start.of(c.id), "1.1.0");
    // Neither the staging folder nor the old one is left.
    std::vector<std::string> left = user_entries();
    std::erase_if(left, [&](const std::string& name) { return !name.ends_with(c.id); });
    EXPECT_EQ(left, std::vector<std::string>{c.id});
  }
}

// A start of another launcher at any step of an install (the launcher that an update of the
// launcher replaced may still be installing while the new one starts) clears nothing the install
// still needs: the install ends with the new plugin whole in place and nothing beside it.
TEST_F(HubInstallSteps, AStartOfAnotherLauncherAtAnyStepLeavesTheInstallWhole) {
  ASSERT_TRUE(test::disk_steps_watched());
  const struct {
    const char* name;
    const char* id;
    bool installed_before;
    bool exchange_refused;
  } cases[] = {
      {"a first install", "fresh", false, false},
      {"an update", "swapped", true, false},
      {"an update on a file system without the exchange", "renamed", true, true},
  };
  StartView start(shipped_, user_, dir_.path() / "launcher.json", dir_.path() / "looks", index_url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.installed_before) {
      publish({offer(c.id, "1.0.0")});
      ASSERT_TRUE(hub_install_plugin(state_, context_, c.id));
    }
    publish({offer(c.id, "1.1.0")});
    std::atomic<int> starts{0};
    test::before_each_step([&] {
      clear_interrupted_plugin_installs(user_);
      ++starts;
    });
    test::refuse_exchanges_with(c.exchange_refused ? EINVAL : 0);
    const Status installed = hub_install_plugin(state_, context_, c.id);
    test::refuse_exchanges_with(0);
    test::before_each_step({});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_GT(starts.load(), 0);
    EXPECT_EQ(start.of(c.id), "1.1.0");
  }
}

// An exchange refused for any other reason than a file system without it (no right to, a folder in
// use, another file system) fails the update with the installed plugin in place, whole and enabled.
TEST_F(HubInstallSteps, ARefusedExchangeFailsTheUpdateAndLeavesTheInstalledPlugin) {
  ASSERT_TRUE(test::disk_steps_watched());
  publish({offer("demo", "1.0.0")});
  ASSERT_TRUE(hub_install_plugin(state_, context_, "demo"));
  StartView start(shipped_, user_, dir_.path() / "launcher.json", dir_.path() / "looks", index_url());
  int version = 1;
  for (const test::ExchangeRefusal& c : test::exchange_refusals) {
    SCOPED_TRACE(c.name);
    const std::string before = "1." + std::to_string(version - 1) + ".0";
    const std::string offered = "1." + std::to_string(version) + ".0";
    publish({offer("demo", offered)});
    test::refuse_exchanges_with(c.error);
    const Status installed = hub_install_plugin(state_, context_, "demo");
    test::refuse_exchanges_with(0);
    // Updated through the way without the exchange, or failed.
    if (c.no_exchange_here) {
      EXPECT_TRUE(installed) << installed.error();
      EXPECT_EQ(start.of("demo"), offered);
      ++version;
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), "could not replace demo: " + os_error_text(c.error));
      // Only the complete staging folder stays beside it, which the next start or install clears.
      EXPECT_EQ(start.of("demo"), before);
      EXPECT_EQ(read(user_ / "demo" / "main.js"), "// demo " + before + "\n");
    }
  }
}

}  // namespace
}  // namespace vessmark::hub_test
