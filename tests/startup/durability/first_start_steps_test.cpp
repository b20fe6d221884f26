// What a first start takes to the disk before the first record: every folder it makes (the
// launcher's data and settings folders, the channels' folders, the user plugin folder, and those
// above them that were missing) is flushed into the folder that holds it, so that a power cut never
// loses a folder that a record was then written into; a later start makes none and flushes none.
// This program stands in for the system's flushes and renames to see each step, so it is a program
// of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/startup/setup_app.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/durability/disk_steps.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

TEST(FirstStartSteps, EveryFolderMadeIsFlushedIntoItsParentBeforeTheFirstRecord) {
  ASSERT_TRUE(test::disk_steps_watched());
  const fs::path home = fs::path(::testing::TempDir()) / ("first-start-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "exe" / "dist");
  std::ofstream(home / "exe" / "dist" / "index.html") << "<html></html>";
  Platform platform;
  platform.known_folders = std::make_shared<FixedKnownFolders>(std::map<KnownFolder, fs::path>{
      {KnownFolder::roaming_app_data, home / "config" / "net.vessmark.launcher"},
      {KnownFolder::local_app_data, home / "data" / "net.vessmark.launcher"},
      {KnownFolder::resources, home / "exe"}});
  const AppContext context = build_app_context(command_names());
  const FixedEnvironment environment({});
  const std::string settings_written[] = {"flush file .launcher.json.*.tmp",
                                          "rename .launcher.json.*.tmp to launcher.json",
                                          "flush folder net.vessmark.launcher"};
  const struct {
    const char* name;
    std::vector<std::string> steps;
  } starts[] = {
      {"a first start",
       {// config and the settings folder in it, before the settings are written there
        "flush folder " + home.filename().string(), "flush folder config", settings_written[0], settings_written[1],
        settings_written[2],
        // data, the launcher's data folder in it and the live channel's folder in that
        "flush folder " + home.filename().string(), "flush folder data", "flush folder net.vessmark.launcher",
        // the beta channel's folder, then the user plugin folder in the settings folder
        "flush folder net.vessmark.launcher", "flush folder net.vessmark.launcher"}},
      {"a later start", {settings_written[0], settings_written[1], settings_written[2]}},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    FakeShell shell;
    AppState state;
    SetupServices services{shell, state, context, platform, environment, {"launcher"}};
    test::start_recording_disk_steps();
    const Status served = setup_serving(services);
    const std::vector<std::string> steps = test::stop_recording_disk_steps();
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(steps, start.steps);
    EXPECT_TRUE(fs::is_directory(home / "config" / "net.vessmark.launcher" / "plugins"));
    EXPECT_TRUE(fs::is_directory(home / "data" / "net.vessmark.launcher" / "client-beta"));
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace vessmark
