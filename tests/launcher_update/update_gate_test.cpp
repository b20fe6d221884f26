#include "launcher_update/update_gate.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <sys/wait.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/file_io.hpp"
#include "probe_process.hpp"
#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

using namespace std::chrono_literals;

// A launch waits for as long as an install may hold the gate: the new launcher's wait and the way
// back come to less than the launch's limit.
static_assert(update_gate_wait_limit > successor_total_limit + std::chrono::seconds(30));

class UpdateGateTest : public ::testing::Test {
 protected:
  UpdateGateTest() {
    root_ = std::filesystem::canonical(make_temp_folder("vessmark-update-gate"));
    install_ = {root_ / "Vessmark", "vessmark-launcher"};
    std::filesystem::create_directories(install_.folder);
    write_text(install_.folder / release_marker_name, "");
    write_text(executable(), "");
  }
  ~UpdateGateTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::remove_all(gate_, ignored);
  }
  std::filesystem::path executable() const { return install_.folder / install_.executable_name; }
  Result<UpdateGate> enter(std::chrono::milliseconds limit) { return enter_update_gate(executable(), {}, limit, gate_); }
  Result<UpdateGate> close(std::chrono::milliseconds limit) { return close_update_gate(install_, limit, gate_); }

  std::filesystem::path root_;
  InstallFolder install_;
  std::filesystem::path gate_ = make_temp_folder("vessmark-update-gate-locks");
};

// No launch claims single instance while an install has given it up: launches wait while the
// install holds the gate, and the install waits for launches that are claiming now. A launch whose
// wait ends while the install still holds the gate does not go on beside it: it is told to end.
TEST_F(UpdateGateTest, LaunchesAndAnInstallExcludeEachOther) {
  auto install = close(10s);
  ASSERT_TRUE(install && install->held());
  const auto waited_from = std::chrono::steady_clock::now();
  auto launch = enter(300ms);
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error(), "a launcher update is still running; start the launcher again once it has finished");
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, 300ms);

  auto later = std::async(std::launch::async, [this] { return enter(60s); });
  install->leave();
  auto first = later.get();
  ASSERT_TRUE(first && first->held());
  // Launches share it.
  auto second = enter(10s);
  ASSERT_TRUE(second && second->held());
  auto refused = close(300ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "another launch of the launcher is starting; try again in a moment");
  first->leave();
  second->leave();
  EXPECT_TRUE(close(10s));
}

// Launches that keep coming do not keep an install out: once it waits for the gate, a launch that
// comes after it waits behind it instead of joining the launches in the gate (which would leave the
// gate never free), and the install gets the gate as soon as those have left. Each step waits for
// what it orders by: the install is seen waiting (it holds the turnstile alone), and the later
// launch is refused, not merely late.
TEST_F(UpdateGateTest, AnInstallGetsTheGateWhileLaunchesKeepComing) {
  auto inside = enter(10s);
  ASSERT_TRUE(inside && inside->held());
  auto install = std::async(std::launch::async, [this] { return close(60s); });
  // The install waits for the gate: its place in line, the turnstile, is taken. (Generous: it only
  // stops a hang.)
  const auto turnstile = update_gate_files(gate_, install_.folder).second;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < give_up) {
    FileDescriptor probe(::open(turnstile.c_str(), O_RDONLY | O_CLOEXEC));
    waiting = probe && ::flock(probe.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!waiting) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(waiting) << "the install never took its place in line";
  // A launch that comes now does not get in beside the one inside: it waits behind the install
  // (here until its own limit; with no install waiting it would be in at once).
  auto behind = enter(300ms);
  EXPECT_FALSE(behind) << "a launch got in beside the waiting install";
  if (behind) behind->leave();
  inside->leave();
  auto installed = install.get();
  ASSERT_TRUE(installed && installed->held()) << (installed ? "" : installed.error());
  // And while it installs, none gets in.
  EXPECT_FALSE(enter(300ms));
  installed->leave();
  auto after = enter(10s);
  EXPECT_TRUE(after && after->held());
}

TEST_F(UpdateGateTest, ALauncherNotFromAReleaseHasNoGate) {
  auto install = close(10s);
  ASSERT_TRUE(install);
  std::filesystem::remove(install_.folder / release_marker_name);
  // Not held, and not waited for: the install holds the gate until this returns, so a launch that
  // waited would wait out the hour.
  auto launch = enter(std::chrono::hours(1));
  ASSERT_TRUE(launch);
  EXPECT_FALSE(launch->held());
  install->leave();
}

// Locks on what every user can open, the install folder and the folder around it (where a gate
// once lay), hold no launch and no install.
TEST_F(UpdateGateTest, LocksOnTheInstallFolderOrAroundItHoldNothing) {
  for (const auto& folder : {root_, install_.folder}) {
    SCOPED_TRACE(folder.string());
    FileDescriptor stranger(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(stranger);
    ASSERT_EQ(::flock(stranger.get(), LOCK_EX | LOCK_NB), 0);
    auto launch = enter(2s);
    ASSERT_TRUE(launch && launch->held());
    launch->leave();
    auto install = close(2s);
    EXPECT_TRUE(install && install->held());
  }
}

// The locks lie in a folder of this user's that is closed to everyone else, one pair per install
// folder; the runtime folder holds it when there is one.
TEST_F(UpdateGateTest, TheLocksLieInAPrivateFolderOfThisUser) {
  const std::string fallback = "/tmp/net.vessmark.launcher-" + std::to_string(::geteuid());
  const struct {
    const char* runtime;
    std::string folder;
  } folders[] = {
      {"/run/user/1000", "/run/user/1000/net.vessmark.launcher"},
      {nullptr, fallback},
      {"", fallback},
      {"run/user/1000", fallback},
  };
  for (const auto& c : folders) {
    SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
    EXPECT_EQ(update_gate_folder(c.runtime).string(), c.folder);
  }

  const auto folder = gate_ / "made";
  auto launch = enter_update_gate(executable(), {}, 10s, folder);
  ASSERT_TRUE(launch && launch->held());
  struct stat facts {};
  ASSERT_EQ(::lstat(folder.c_str(), &facts), 0);
  EXPECT_TRUE(S_ISDIR(facts.st_mode));
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  const auto [gate, turnstile] = update_gate_files(folder, install_.folder);
  for (const auto& lock : {gate, turnstile}) {
    SCOPED_TRACE(lock.string());
    ASSERT_EQ(::lstat(lock.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISREG(facts.st_mode));
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    EXPECT_EQ(facts.st_uid, ::geteuid());
  }
  // Another install folder has a gate of its own.
  EXPECT_NE(update_gate_files(folder, root_ / "Other").first, gate);
  EXPECT_NE(update_gate_files(folder, root_ / "Other").second, turnstile);
}

// A folder that another user could reach, or that another user owns, is not used: the launch goes
// on without a gate, the install is refused, and nothing is made in it.
TEST_F(UpdateGateTest, AGateFolderOthersCouldReachIsNotUsed) {
  const auto open_to_others = gate_ / "open";
  ASSERT_EQ(::mkdir(open_to_others.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_to_others.c_str(), 0755), 0);
  const auto private_one = gate_ / "private";
  ASSERT_EQ(::mkdir(private_one.c_str(), 0700), 0);
  const auto link = gate_ / "link";
  std::filesystem::create_directory_symlink(private_one, link);
  struct Case {
    std::filesystem::path folder;
    std::string error;
  };
  std::vector<Case> cases = {
      {open_to_others, open_to_others.string() + " is open to other users (mode 0755)"},
      {link, link.string() + " is not a folder"},
  };
  const auto foreign = gate_ / "foreign";
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, foreign.string() + " belongs to another user"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    auto launch = enter_update_gate(executable(), {}, 10s, c.folder);
    ASSERT_TRUE(launch);
    EXPECT_FALSE(launch->held());
    auto install = close_update_gate(install_, 10s, c.folder);
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), "the update gate cannot be used: " + c.error);
    EXPECT_TRUE(std::filesystem::is_empty(c.folder));
  }
}

// Whether a launch as `user` holds the gate of the fixture's install, with its locks in `folder`:
// run in a child process that acts as that user.
bool held_as(uid_t user, const std::filesystem::path& executable, const std::filesystem::path& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (user != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
      ::_exit(2);
    }
    auto launch = enter_update_gate(executable, {}, 10s, folder);
    ::_exit(launch && launch->held() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A launcher that this user cannot replace (an install folder, or the folder around it, that the
// user may not change) takes no gate: no install of this user can run there.
TEST_F(UpdateGateTest, OnlyAnInstallThisUserMayChangeHasAGate) {
  // Root may change anything: it plays another user. Anyone else sees the folders closed to it.
  const bool as_root = ::geteuid() == 0;
  const uid_t user = as_root ? 65534 : ::geteuid();
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  if (as_root) {
    ASSERT_EQ(::chown(gate_.c_str(), user, user), 0);
  }
  const auto [gate, turnstile] = update_gate_files(gate_, install_.folder);

  std::filesystem::permissions(install_.folder, std::filesystem::perms(0555));
  if (!as_root) std::filesystem::permissions(root_, std::filesystem::perms(0555));
  EXPECT_FALSE(held_as(user, executable(), gate_));
  EXPECT_FALSE(std::filesystem::exists(gate));
  std::filesystem::permissions(install_.folder, std::filesystem::perms(0755));
  std::filesystem::permissions(root_, std::filesystem::perms(0755));

  // The same launch where the user may change them.
  if (as_root) {
    ASSERT_EQ(::chown(root_.c_str(), user, user), 0);
    ASSERT_EQ(::chown(install_.folder.c_str(), user, user), 0);
  }
  EXPECT_TRUE(held_as(user, executable(), gate_));
  EXPECT_TRUE(std::filesystem::exists(gate));
}

constexpr const char* staged_probe_variable = "VESSMARK_STAGED_PROBE";  // the gate's folder, in the probe's process

// Runs only in the copies of this program that the case below starts: a launch of that copy.
TEST(StagedLauncherProbe, Run) {
  if (std::getenv(staged_probe_variable) == nullptr) GTEST_SKIP() << "runs only inside the staged-launcher case";
  const auto program = own_program();
  (void)enter_update_gate(program, {program.string(), "kvo://open"}, 60s,
                          std::filesystem::path(std::getenv(staged_probe_variable)));
  std::cout << "ran on" << std::endl;
}

// A launch of the old program that an install moved into its staging folder (started just before
// the swap) never goes on to claim single instance: once the gate lets it through, the installed
// launcher runs in its place, with its arguments. Any other copy runs on, and so does one whose
// installed launcher cannot start (its interpreter is gone), saying why on standard error.
TEST(EnterUpdateGate, AnOldProgramFromAReplacedFolderGivesWayToTheInstalledLauncher) {
  if (std::getenv(staged_probe_variable) != nullptr) GTEST_SKIP();
  const struct {
    std::string folder;  // of the copy, below the apps folder
    std::string output;
    std::string installed = "#!/bin/sh\nprintf 'installed %s' \"$1\"\n";
    std::string error = "";  // the line on standard error; none when empty
  } cases[] = {
      {".Vessmark.update-a1b2c3/Vessmark", "installed kvo://open"},
      {"Elsewhere/Vessmark", "ran on"},
      {".Vessmark.update-a1b2c3/Vessmark", "ran on", "#!/nonexistent/shell\n",
       "the installed launcher {apps}/Vessmark/vessmark-launcher cannot be started (No such file or directory (os "
       "error 2)); going on with {apps}/.Vessmark.update-a1b2c3/Vessmark/vessmark-launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto apps = std::filesystem::canonical(make_temp_folder("vessmark-staged-launch"));
    const auto gate = apps / "gate";
    std::filesystem::create_directories(apps / "Vessmark");
    write_text(apps / "Vessmark" / release_marker_name, "0.4.0\n");
    write_text(apps / "Vessmark" / "vessmark-launcher", c.installed);
    std::filesystem::permissions(apps / "Vessmark" / "vessmark-launcher", std::filesystem::perms(0755));
    std::filesystem::create_directories(apps / c.folder);
    write_text(apps / c.folder / release_marker_name, "0.3.0\n");
    const auto copy = apps / c.folder / "vessmark-launcher";
    std::filesystem::copy_file(own_program(), copy);
    // The install holds the gate at first: the launch waits, and goes on once it is open.
    auto install = close_update_gate({apps / "Vessmark", "vessmark-launcher"}, 10s, gate);
    ASSERT_TRUE(install);

    const auto output = apps / "output";
    const auto errors = apps / "errors";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t launch = spawn({copy.string(), "--gtest_filter=StagedLauncherProbe.*", "--gtest_brief=1"},
                               {std::string(staged_probe_variable) + "=" + gate.string()}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(launch, 0);
    install->leave();
    int status = 0;
    ASSERT_EQ(::waitpid(launch, &status, 0), launch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(read_text(output).find(c.output), std::string::npos) << read_text(output);
    std::string error = c.error;
    for (std::size_t at; (at = error.find("{apps}")) != std::string::npos;) error.replace(at, 6, apps.string());
    EXPECT_EQ(read_text(errors).find("vessmark: " + error) != std::string::npos, !error.empty()) << read_text(errors);
    std::error_code ignored;
    std::filesystem::remove_all(apps, ignored);
  }
}

}  // namespace
}  // namespace vessmark::test
