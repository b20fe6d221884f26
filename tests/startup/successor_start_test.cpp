// A launcher that an install started says that it is up only once its setup has succeeded: one whose
// setup fails (a release without a client build) ends with 101 without a word, and leaves the folder
// it replaced in place, so that the install puts the old launcher back. One that is up runs at once,
// whatever the old launcher still does, and removes the old launcher's folder once that has ended.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/startup/run.hpp"
#include "commands/dispatcher.hpp"
#include "launcher_update/install_folder.hpp"
#include "launcher_update/interrupted_update.hpp"
#include "launcher_update/successor.hpp"
#include "shell/fake_shell.hpp"
#include "static_server/lent_listeners.hpp"

namespace vessmark {
namespace {

// A release's folder as an install leaves it: its marker, its launcher and resources, and a client
// build when `with_client`.
void lay_out_release(const std::filesystem::path& folder, bool with_client) {
  std::filesystem::create_directories(folder / "resources");
  std::ofstream(folder / release_marker_name) << "";
  std::ofstream(folder / "vessmark-launcher") << "launcher";
  if (!with_client) return;
  std::filesystem::create_directories(folder / "dist");
  std::ofstream(folder / "dist" / "index.html") << "<html></html>";
}

// An update's swapped release in `install` and, beside it, the folder of the old launcher it replaced,
// both laid out under a fresh `root` named for this test and process.
struct SwappedRelease {
  std::filesystem::path root;
  std::filesystem::path install;
  std::filesystem::path replaced;
};
SwappedRelease lay_out_swapped_release(const std::string& name, bool with_client) {
  SwappedRelease release;
  release.root = std::filesystem::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(release.root);
  release.install = release.root / "apps" / "Vessmark";
  release.replaced = release.root / "apps" / (staging_prefix(release.install) + "a1b2c3") / "Vessmark";
  for (const auto& folder : {release.install, release.replaced}) lay_out_release(folder, with_client);
  return release;
}

// Runs the launcher installed in `install` as a start of the process would, with its settings and
// data under `root` and no client build named by the environment, and ends the process with its code.
// `once_running` runs on its main thread once the loop takes its first task, right after the setup.
[[noreturn]] void run_installed_launcher(const std::filesystem::path& root, const std::filesystem::path& install,
                                         const std::vector<std::string>& args,
                                         std::function<void()> once_running = {}) {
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
  if (once_running) shell.run_on_main_thread(std::move(once_running));
  const int code = run_launcher(shell, context, platform, args, begin_launch(platform.executable_path, args));
  std::cerr << "windows made: " << shell.labels().size() << std::endl;
  std::exit(code);
}

// Ten times what a start takes on a loaded machine; only a launcher that waits for the old one to
// end meets it.
constexpr auto patience = std::chrono::seconds(60);

// One byte from `fd` within `limit`: 0 when none came.
char byte_within(int fd, std::chrono::milliseconds limit) {
  pollfd wanted{fd, POLLIN, 0};
  char byte = 0;
  if (::poll(&wanted, 1, static_cast<int>(limit.count())) <= 0 || ::read(fd, &byte, 1) != 1) return 0;
  return byte;
}

// A listening socket on 127.0.0.1, on a port the system picks, as an old launcher lends it.
int loopback_listener() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    ::close(listener);
    return -1;
  }
  return listener;
}

TEST(StartedByAnInstall, ASetupThatFailsEndsWithoutSayingItIsUpAndKeepsTheReplacedFolder) {
  // The swapped release has no client build in it.
  const auto [root, install, replaced] = lay_out_swapped_release("successor-start", false);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);

  EXPECT_EXIT(
      {
        ::close(report[0]);
        ::setenv(successor_report_variable, std::to_string(report[1]).c_str(), 1);
        run_installed_launcher(root, install, {(install / "vessmark-launcher").string()});
      },
      // What needs no window comes first, the servers among it: a release that cannot serve shows
      // no window at all.
      testing::ExitedWithCode(fatal_exit_code), "Failed to setup app: no client build found.*windows made: 0");

  ::close(report[1]);
  char byte = 0;
  EXPECT_EQ(::read(report[0], &byte, 1), 0) << "the launcher said that it was up";
  ::close(report[0]);
  EXPECT_TRUE(std::filesystem::exists(replaced / "vessmark-launcher"));
  std::filesystem::remove_all(root);
}

// The old launcher ends only once the answers its servers were sending have gone out: a long
// download may hold it for minutes. The new launcher's windows and pages do not wait for that (its
// loop runs as soon as it is up), and the folder the old one ran from goes once it has ended.
TEST(StartedByAnInstall, RunsAtOnceWhileTheOldLauncherFinishesAndRemovesItsFolderOnceItHasEnded) {
  const auto [root, install, replaced] = lay_out_swapped_release("successor-up", true);
  // The old launcher's listeners, lent in both places, so that no game port is bound.
  const int live = loopback_listener();
  const int beta = loopback_listener();
  ASSERT_GE(live, 0);
  ASSERT_GE(beta, 0);
  int report[2], loop[2], end[2], started[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(loop), 0);
  ASSERT_EQ(::pipe(end), 0);
  ASSERT_EQ(::pipe(started), 0);
  // The new launcher outlives the old one: it is then this process's to end and collect.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  const pid_t old_launcher = ::fork();
  ASSERT_GE(old_launcher, 0);
  if (old_launcher == 0) {
    const pid_t launcher = ::fork();
    if (launcher == 0) {
      ::setenv(successor_report_variable, std::to_string(report[1]).c_str(), 1);
      ::setenv(successor_listeners_variable, lent_listener_list(std::vector<int>{live, beta}).c_str(), 1);
      run_installed_launcher(root, install, {(install / "vessmark-launcher").string()},
                             [&] { (void)!::write(loop[1], "L", 1); });
    }
    (void)!::write(started[1], &launcher, sizeof launcher);
    char go = 0;
    (void)!::read(end[0], &go, 1);
    ::_exit(0);
  }
  pid_t launcher = -1;
  ASSERT_EQ(::read(started[0], &launcher, sizeof launcher), static_cast<ssize_t>(sizeof launcher));
  // The old launcher has not ended yet (it waits to be told), and the new one comes up, runs, and
  // leaves the old one's folder alone.
  EXPECT_EQ(byte_within(report[0], patience), 1) << "the new launcher did not say that it is up";
  EXPECT_EQ(byte_within(loop[0], patience), 'L') << "the new launcher's loop did not run";
  EXPECT_TRUE(std::filesystem::exists(replaced / "vessmark-launcher"))
      << "the folder of an old launcher that still runs was removed";
  // The old launcher ends: its folder goes.
  (void)!::write(end[1], "E", 1);
  int status = 0;
  EXPECT_EQ(::waitpid(old_launcher, &status, 0), old_launcher);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::filesystem::exists(replaced.parent_path()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(std::filesystem::exists(replaced.parent_path())) << "the old launcher's folder stayed";
  EXPECT_TRUE(std::filesystem::exists(install / "vessmark-launcher"));
  ::kill(launcher, SIGKILL);
  EXPECT_EQ(::waitpid(launcher, &status, 0), launcher);
  for (int fd : {report[0], report[1], loop[0], loop[1], end[0], end[1], started[0], started[1], live, beta}) ::close(fd);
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
