// A launcher that an install started says that it is up only once its setup has succeeded: one whose
// setup fails (a release without a client build) ends with 101 without a word, and leaves the folder
// it replaced in place, so that the install puts the old launcher back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/startup/run.hpp"
#include "commands/dispatcher.hpp"
#include "launcher_update/install_folder.hpp"
#include "launcher_update/interrupted_update.hpp"
#include "launcher_update/successor.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark {
namespace {

// Runs the launcher installed in `install` as a start of the process would, with its settings and
// data under `root` and no client build named by the environment, and ends the process with its code.
[[noreturn]] void run_installed_launcher(const std::filesystem::path& root, const std::filesystem::path& install,
                                         const std::vector<std::string>& args) {
  ::unsetenv("KVO_CLIENT_DIST");
  ::unsetenv("KVO_BETA_CLIENT_DIST");
  Platform platform;
  platform.known_folders = std::make_shared<FixedKnownFolders>(std::map<KnownFolder, std::filesystem::path>{
      {KnownFolder::roaming_app_data, root / "config"},
      {KnownFolder::local_app_data, root / "data"},
      {KnownFolder::resources, install}});
  platform.executable_path = install / "vessmark-launcher";
  const AppContext context = build_app_context(command_names());
  FakeShell shell;
  std::exit(run_launcher(shell, context, platform, args, begin_launch(platform.executable_path, args)));
}

TEST(StartedByAnInstall, ASetupThatFailsEndsWithoutSayingItIsUpAndKeepsTheReplacedFolder) {
  const std::filesystem::path root =
      std::filesystem::path(testing::TempDir()) / ("successor-start-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // The swapped release (no client build in it) and, beside it, the old launcher's folder.
  const std::filesystem::path install = root / "apps" / "Vessmark";
  const std::filesystem::path replaced = root / "apps" / (staging_prefix(install) + "a1b2c3") / "Vessmark";
  for (const auto& folder : {install, replaced}) {
    std::filesystem::create_directories(folder / "resources");
    std::ofstream(folder / release_marker_name) << "";
    std::ofstream(folder / "vessmark-launcher") << "launcher";
  }
  int report[2];
  ASSERT_EQ(::pipe(report), 0);

  EXPECT_EXIT(
      {
        ::close(report[0]);
        ::setenv(successor_report_variable, std::to_string(report[1]).c_str(), 1);
        run_installed_launcher(root, install, {(install / "vessmark-launcher").string()});
      },
      testing::ExitedWithCode(fatal_exit_code), "Failed to setup app: no client build found");

  ::close(report[1]);
  char byte = 0;
  EXPECT_EQ(::read(report[0], &byte, 1), 0) << "the launcher said that it was up";
  ::close(report[0]);
  EXPECT_TRUE(std::filesystem::exists(replaced / "vessmark-launcher"));
  std::filesystem::remove_all(root);
}

// An install that was cut off after it swapped in a release without a client build: the next start
// runs that release, its setup fails, and it puts the replaced release back and runs it in its place,
// with its arguments.
TEST(AStartWhoseSetupFails, RunsTheReleaseThatAnUnfinishedUpdateReplaced) {
  const std::filesystem::path root =
      std::filesystem::path(testing::TempDir()) / ("interrupted-update-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const InstallFolder install{root / "apps" / "Vessmark", "vessmark-launcher"};
  const std::string previous = "#!/bin/sh\necho \"the previous release runs $1\" >&2\nexit 0\n";
  std::filesystem::create_directories(install.folder);
  std::ofstream(install.folder / release_marker_name) << "0.3.0\n";
  std::ofstream(install.folder / "vessmark-launcher") << previous;
  std::filesystem::permissions(install.folder / "vessmark-launcher", std::filesystem::perms(0755));
  const auto staging = make_staging_folder(install).value();
  std::filesystem::create_directories(staging / "Vessmark" / "resources");
  std::ofstream(staging / "Vessmark" / release_marker_name) << "0.4.0\n";
  std::ofstream(staging / "Vessmark" / "vessmark-launcher") << "launcher";
  ASSERT_TRUE(note_replaced_release(staging, install));
  ASSERT_TRUE(exchange_folders(install.folder, staging / "Vessmark"));

  const auto start = [&] {
    ::unsetenv(successor_report_variable);
    run_installed_launcher(root, install.folder, {(install.folder / "vessmark-launcher").string(), "kvo://open"});
  };
  EXPECT_EXIT(start(), testing::ExitedWithCode(0), "the previous release runs kvo://open");

  std::ifstream installed(install.folder / "vessmark-launcher");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), previous);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vessmark
