// The order in which an installed hub plugin reaches the disk: every file and folder of the plugin
// first, and nothing else on the disk, then the folder's new name, then the plugin folder's
// entries, and only then the settings that enable it, so that a power cut never leaves an enabled
// plugin of empty files. This program stands in for the system's flushes and rename to see each
// step, so it is a program of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/durability/disk_steps.hpp"
#include "hub/hub_install.hpp"
#include "hub/hub_site.hpp"

namespace vessmark::hub_test {
namespace {

class HubInstallSteps : public HubTest {};

TEST_F(HubInstallSteps, ThePluginReachesTheDiskBeforeTheSettingsEnableIt) {
  ASSERT_TRUE(test::disk_steps_watched());
  const std::string settings_folder = dir_.path().filename().string();
  const struct {
    const char* name;
    const char* version;
    std::vector<std::string> swap;  // the renames that put the new folder in place
  } cases[] = {
      {"a first install", "1.0.0", {"rename .partial-demo to demo"}},
      {"an update", "1.1.0", {"rename demo to .old-demo", "rename .partial-demo to demo"}},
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
    test::start_recording_disk_steps();
    const Status installed = hub_install_plugin(state_, context_, "demo");
    std::vector<std::string> steps = test::stop_recording_disk_steps();
    ASSERT_TRUE(installed) << installed.error();
    std::sort(steps.begin(), std::find_if(steps.begin(), steps.end(),
                                          [](const std::string& step) { return !step.starts_with("flush "); }));
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(read(user_ / "demo" / "main.js"), "// demo " + std::string(c.version) + "\n");
  }
}

}  // namespace
}  // namespace vessmark::hub_test
