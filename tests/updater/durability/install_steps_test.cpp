// The order in which an installed revision reaches the disk: every file of the revision first, then
// the folder's new name, then the channel folder's entries, and only then the record that names the
// revision, so that a power cut never leaves a record naming empty files. This program stands in
// for the system's flushes and rename to see each step, so it is a program of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/durability/disk_steps.hpp"
#include "updater/installed_record.hpp"
#include "updater/update_entry.hpp"
#include "updater/update_fixture.hpp"

namespace vessmark {
namespace {

TEST(InstallSteps, TheRevisionReachesTheDiskBeforeTheRecordNamesIt) {
  ASSERT_TRUE(test::disk_steps_watched());
  const auto folder = test::test_folder("install-steps");
  const auto root = folder / "client";
  test::write_text(folder / "dist" / "index.html", "<html>shipped</html>");
  FakeShell shell;
  test::UpdateService service;
  const auto live = create_client_channel(&shell, "live", root, folder / "dist", "bundled", test::test_pubkey());
  const auto installed = [&](const std::string& revision) {
    return std::vector<std::string>{"flush file system " + revision + ".partial",
                                    "rename " + revision + ".partial to " + revision,
                                    "flush folder client",
                                    "flush file",
                                    "rename .installed.json.*.tmp to installed.json",
                                    "flush folder client"};
  };
  const struct {
    const char* name;
    test::ClientFiles files;
    const char* revision;
    bool repair;
  } cases[] = {
      {"a first install", {{"index.html", "<html>shipped</html>"}, {"game.js", "play()"}}, "r1", false},
      {"an update", {{"index.html", "<html>2</html>"}, {"game.js", "play(2)"}}, "r2", false},
      // The revision's own folder is removed before the new one takes its name.
      {"a repair of the installed revision", {{"index.html", "<html>2</html>"}, {"game.js", "play(2)"}}, "r2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.publish(c.revision, c.files);
    test::start_recording_disk_steps();
    const auto answer = run_client_update(*live, service.manifest_url(), c.repair);
    const std::vector<std::string> steps = test::stop_recording_disk_steps();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(steps, installed(c.revision));
    EXPECT_EQ(read_installed_record(root)->revision, c.revision);
  }
}

}  // namespace
}  // namespace vessmark
