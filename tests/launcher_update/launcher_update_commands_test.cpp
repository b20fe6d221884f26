#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <span>
#include <sstream>
#include <thread>

#include "fixtures/loopback_listener.hpp"
#include "launcher_update/update_gate.hpp"
#include "probe_process.hpp"
#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

using CheckCommand = LauncherUpdateFixture;
using InstallCommand = LauncherUpdateFixture;

TEST_F(CheckCommand, AnswersNullWhenUpdatesAreOffWithoutARequest) {
  server_.serve("/latest.json", R"({"version":"0.4.0","url":"http://127.0.0.1:9/a","signature":"s"})");
  for (const char* blank : {"", "  \t ", "\xE2\x80\x83"}) {
    set_feed(blank);
    EXPECT_EQ(call("check_launcher_update"), "null");
  }
  EXPECT_EQ(server_.request_count("/latest.json"), 0u);
}

TEST_F(CheckCommand, AnswersTheInfoOfANewerRelease) {
  server_.serve("/latest.json", R"({"version":"v0.4.0","url":"http://127.0.0.1:9/a","signature":"s"})");
  set_feed("  " + server_.url("/latest.json") + " \n");
  EXPECT_EQ(call("check_launcher_update"), R"({"version":"0.4.0","currentVersion":"0.3.0","notes":null,"date":null})");

  server_.serve("/latest.json", R"({"version":"0.4.0","notes":"Faster start","pub_date":"2024-05-01T09:05:03.25+02:00",)"
                                R"("url":"http://127.0.0.1:9/a","signature":"s"})");
  EXPECT_EQ(call("check_launcher_update"),
            R"({"version":"0.4.0","currentVersion":"0.3.0","notes":"Faster start","date":"2024-05-01 9:05:03.25 +02:00:00"})");
}

TEST_F(CheckCommand, AnswersNullOrFailsAsTheFeedSays) {
  struct Case {
    std::string feed_path;
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"/latest.json", "", 204, "null"},
      {"/latest.json", R"({"version":"0.3.0","url":"http://127.0.0.1:9/a","signature":"s"})", 200, "null"},
      {"/latest.json", R"({"version":"0.2.0","url":"http://127.0.0.1:9/a","signature":"s"})", 200, "null"},
      {"/latest.json", "{}", 500, "error: Could not fetch a valid release JSON from the remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.serve(c.feed_path, c.body, c.status);
    EXPECT_EQ(call("check_launcher_update"), c.answer);
  }
  set_feed("feed.json");
  EXPECT_EQ(call("check_launcher_update").rfind("error: bad launcher update URL: ", 0), 0u);
}

TEST_F(CheckCommand, ReadsTheSettingAnewEachTime) {
  FixtureServer other;
  server_.answer_status("/latest.json", 204);
  other.serve("/feed.json", R"({"version":"1.0.0","url":"http://127.0.0.1:9/a","signature":"s"})");
  EXPECT_EQ(call("check_launcher_update"), "null");
  set_feed(other.url("/feed.json"));
  EXPECT_EQ(call("check_launcher_update"), R"({"version":"1.0.0","currentVersion":"0.3.0","notes":null,"date":null})");
}

TEST_F(InstallCommand, FailsBeforeDownloadingWhenThereIsNothingToInstall) {
  server_.serve("/release.tar.gz", gzip(tar_bytes(release_entries("new launcher"))));
  set_feed("");
  EXPECT_EQ(call("install_launcher_update"), "error: launcher updates are off");
  set_feed(server_.url("/latest.json"));
  server_.serve("/latest.json", R"({"version":"0.3.0","url":")" + server_.url("/release.tar.gz") + R"(","signature":"s"})");
  EXPECT_EQ(call("install_launcher_update"), "error: the launcher is up to date");
  EXPECT_EQ(server_.request_count("/release.tar.gz"), 0u);
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(InstallCommand, ReplacesTheFolderAndStartsTheNewLauncher) {
  const std::string archive = gzip(tar_bytes(release_entries("new launcher")));
  publish("0.4.0", archive);
  EXPECT_EQ(call("install_launcher_update"), "null");

  EXPECT_EQ(ended_with(), 0);
  EXPECT_EQ(read_text(install_ / "vessmark-launcher"), "new launcher");
  EXPECT_EQ(read_text(install_ / "resources" / "dist.txt"), "client new launcher");
  EXPECT_EQ(starter_->started(), (std::vector<std::vector<std::string>>{
                                     {(install_ / "vessmark-launcher").string(), "kvo://open"}}));
  EXPECT_FALSE(shell_.find("main")->visible);
  // The new launcher started with no running instance to hand its launch over to.
  EXPECT_EQ(claims_->held_at_start(), std::vector<bool>{false});
  EXPECT_FALSE(shell_.holds_single_instance());
  // The old folder waits beside the new one for the next start, which removes it.
  const auto left = leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(read_text(root_ / left[0] / "Vessmark" / "vessmark-launcher"), "old launcher");
  remove_replaced_folders(install_ / "vessmark-launcher");
  EXPECT_TRUE(leftovers().empty());

  const auto events = progress_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_NE(events.front().find(R"("total":)" + std::to_string(archive.size()) + R"(,"finished":false})"),
            std::string::npos) << events.front();
  EXPECT_EQ(events[events.size() - 2],
            R"({"done":)" + std::to_string(archive.size()) + R"(,"total":)" + std::to_string(archive.size()) +
                R"(,"finished":false})");
  EXPECT_EQ(events.back(), R"({"done":0,"total":null,"finished":true})");
}

TEST_F(InstallCommand, AnythingWrongLeavesTheRunningLauncherAsItWas) {
  const auto before = folder_listing(install_);
  testing::MinisignKeyPair stranger;
  const std::string good = gzip(tar_bytes(release_entries("new launcher")));
  std::string damaged = good;
  damaged.resize(damaged.size() / 2);
  struct Case {
    std::string name;
    std::function<void()> publish;
    std::string error;  // a prefix
  };
  const std::vector<Case> cases = {
      {"another key", [&] { publish("0.4.0", good, stranger, "version:0.4.0"); }, "error: the signature doesn't match"},
      {"signed for another version", [&] { publish("0.4.1", good, keys_, "version:0.4.0"); },
       "error: The update was signed for version 0.4.0 but the update endpoint announced version 0.4.1."},
      {"no signed version", [&] { publish("0.4.0", good, keys_, std::nullopt); },
       "error: the update's signature does not name the version it was signed for"},
      {"damaged archive", [&] { publish("0.4.0", damaged); }, "error: the release archive is damaged"},
      {"not an archive", [&] { publish("0.4.0", "#!/bin/sh\necho hello\n"); }, "error: invalid updater binary format"},
      {"no launcher at the top",
       [&] { publish("0.4.0", gzip(tar_bytes({{"Vessmark/vessmark-launcher", '0', "nested", 0755}}))); },
       "error: binary for the current target not found in the archive"},
      {"an entry outside", [&] { publish("0.4.0", gzip(tar_bytes({{"../escape", '0', "x", 0644}}))); },
       "error: the release archive holds an entry outside its folder"},
      {"single instance kept",
       [&] {
         publish("0.4.0", good);
         shell_.set_single_instance_results(fail("the session bus did not answer"), {});
       },
       "error: the session bus did not answer"},
      {"a failed download", [&] { publish("0.4.0", good); server_.answer_status("/release.tar.gz", 404); },
       "error: Download request failed with status: 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear_events();
    shell_.set_single_instance_results({}, {});
    c.publish();
    EXPECT_EQ(call("install_launcher_update").substr(0, c.error.size()), c.error);
    EXPECT_EQ(folder_listing(install_), before);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(ended_with());
    EXPECT_TRUE(starter_->started().empty());
    EXPECT_TRUE(shell_.find("main")->visible);
    EXPECT_TRUE(shell_.holds_single_instance());
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape"));
  // A failed request sends no progress at all.
  EXPECT_TRUE(progress_events().empty());
}

// The release marker is made as a new file only: a link of the archive under the marker's name,
// or under the name the marker was once written through, never leads the write elsewhere.
TEST_F(InstallCommand, TheReleaseMarkerIsWrittenAsANewFileOnly) {
  publish("0.4.0", gzip(tar_bytes({{"./vessmark-launcher", '0', "new launcher", 0755},
                                   {"./resources/dist.txt", '0', "client new launcher", 0644},
                                   {std::string("./") + release_marker_name + ".tmp", '2', "resources/dist.txt", 0777}})));
  EXPECT_EQ(call("install_launcher_update"), "null");
  EXPECT_EQ(read_text(install_ / "resources" / "dist.txt"), "client new launcher");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(install_ / release_marker_name)));
  EXPECT_EQ(read_text(install_ / release_marker_name), "");
}

TEST_F(InstallCommand, AMarkerThatIsNoFileIsRefused) {
  const auto before = folder_listing(install_);
  publish("0.4.0", gzip(tar_bytes({{"./vessmark-launcher", '0', "new launcher", 0755},
                                   {std::string("./") + release_marker_name, '2', "vessmark-launcher", 0777}})));
  EXPECT_EQ(call("install_launcher_update"), std::string("error: the release archive holds ") + release_marker_name + " as no file");
  EXPECT_EQ(folder_listing(install_), before);
  EXPECT_TRUE(leftovers().empty());
}

// An install that would be refused once it has the release is refused before a byte of it is
// fetched: a launcher not from a release, a folder this user cannot change, an update gate it cannot
// use.
TEST_F(InstallCommand, AnInstallThatWouldBeRefusedDownloadsNothing) {
  const auto open_gate_folder = root_.string() + ".open-gate";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no release marker", [&] { std::filesystem::remove(install_ / release_marker_name); },
       [&] { write_text(install_ / release_marker_name, ""); },
       "error: this launcher was not installed from a release archive, so it cannot replace itself"},
      {"a gate folder open to others",
       [&] {
         std::filesystem::create_directory(open_gate_folder);
         std::filesystem::permissions(open_gate_folder, std::filesystem::perms(0755));
         services_->gate_folder = open_gate_folder;
       },
       [&] {
         services_->gate_folder = gate_folder_;
         std::filesystem::remove(open_gate_folder);
       },
       "error: the update gate cannot be used: " + open_gate_folder + " is open to other users (mode 0755)"},
  };
  // Root may change any folder.
  if (::geteuid() != 0) {
    cases.push_back({"a folder this user cannot change",
                     [&] { std::filesystem::permissions(install_, std::filesystem::perms(0555)); },
                     [&] { std::filesystem::permissions(install_, std::filesystem::perms(0755)); },
                     "error: the launcher's folder " + install_.string() +
                         " cannot be changed by this user, so it cannot replace itself"});
  }
  publish("0.4.0", gzip(tar_bytes(release_entries("new launcher"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(call("install_launcher_update"), c.error);
    c.undo();
    EXPECT_EQ(server_.request_count("/release.tar.gz"), 0u);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(progress_events().empty());
  }
  // The check still works.
  std::filesystem::remove(install_ / release_marker_name);
  EXPECT_EQ(call("check_launcher_update"), R"({"version":"0.4.0","currentVersion":"0.3.0","notes":null,"date":null})");
}

TEST_F(InstallCommand, AFailedStartPutsTheOldLauncherBack) {
  publish("0.4.0", gzip(tar_bytes(release_entries("new launcher"))));
  const auto before = folder_listing(install_);
  starter_->fail_with("No such file or directory");
  EXPECT_EQ(call("install_launcher_update"), "error: No such file or directory");
  EXPECT_EQ(claims_->held_at_start(), std::vector<bool>{false});
  EXPECT_EQ(folder_listing(install_), before);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(shell_.find("main")->visible);
  EXPECT_FALSE(ended_with());
  // It is the running instance again: a later launch hands over to it.
  EXPECT_TRUE(shell_.holds_single_instance());

  // Another launch became the running instance meanwhile: this one still goes on as it was.
  shell_.set_single_instance_results({}, fail("another launch of the launcher runs now"));
  EXPECT_EQ(call("install_launcher_update"), "error: No such file or directory");
  EXPECT_EQ(folder_listing(install_), before);
  EXPECT_TRUE(shell_.find("main")->visible);
  EXPECT_FALSE(shell_.holds_single_instance());
  EXPECT_FALSE(ended_with());
}

// Whether `pid` has ended: gone, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(") ");
  return stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0);
}

// A release whose launcher runs but never comes up (a missing library ends it at once, a hang keeps
// it from ever holding single instance) must not cost the player the launcher: the old one keeps
// running, takes its folder back and says why.
TEST_F(InstallCommand, ANewLauncherThatDoesNotComeUpGivesWayToTheOldOne) {
  const auto before = folder_listing(install_);
  // Beside the test's folders, not among them.
  const auto pid_file = std::filesystem::path(root_.string() + ".successor-pid");
  struct Case {
    std::string name;
    std::string launcher;
    std::chrono::milliseconds idle_limit;
    std::chrono::milliseconds total_limit;
    std::string error;
  };
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const Case cases[] = {
      {"ends at once", "#!/bin/sh\nexit 3\n", seconds(60), seconds(60),
       "error: the new launcher ended before it came up (exit code 3)"},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", seconds(60), seconds(60),
       "error: the new launcher ended before it came up (signal 11)"},
      // Its setup hook failed (no client build in the release): it ends without ever saying it is up.
      {"setup fails", "#!/bin/sh\necho 'Failed to setup app: no client build found' >&2\nexit 101\n", seconds(60),
       seconds(60), "error: the new launcher ended before it came up (exit code 101)"},
      {"never comes up", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n", milliseconds(500),
       seconds(60), "error: the new launcher did not come up: it did no work for 500 ms"},
      {"closes its report and hangs", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec 3>&-\nexec sleep 600\n",
       milliseconds(500), seconds(60), "error: the new launcher did not come up: it did no work for 500 ms"},
      {"works forever", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nwhile :; do :; done\n", seconds(60),
       milliseconds(1500), "error: the new launcher did not come up within 1500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pid_file);
    services_->start_successor = [c](const std::vector<std::string>& arguments, std::span<const int>) {
      return start_successor(arguments, c.idle_limit, c.total_limit);
    };
    publish("0.4.0", gzip(tar_bytes(release_entries(c.launcher))));
    EXPECT_EQ(call("install_launcher_update"), c.error);
    EXPECT_EQ(folder_listing(install_), before);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(ended_with());
    EXPECT_TRUE(shell_.find("main")->visible);
    EXPECT_TRUE(shell_.holds_single_instance());
    // A launcher that was late is ended, not left running beside the old one.
    if (std::filesystem::exists(pid_file)) {
      EXPECT_TRUE(process_gone(std::stoi(read_text(pid_file))));
    }
  }
  std::filesystem::remove(pid_file);
}

// A start on a slow, busy machine takes long but works all the while: the install waits for it past
// the time that a launcher without progress is given. The probe stands in for that launcher: it
// works a little every few milliseconds, for longer than that time, before it says that it is up.
constexpr const char* work_probe_variable = "VESSMARK_WORK_PROBE";  // milliseconds to keep working

TEST(WorkProbe, WorksThenComesUp) {
  const char* given = std::getenv(work_probe_variable);
  if (given == nullptr) GTEST_SKIP() << "runs only as the new launcher of the slow start case";
  auto report = SuccessorReport::take_from_environment();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(given));
  volatile unsigned long spins = 0;
  while (std::chrono::steady_clock::now() < until) {
    // A tick's worth of processor time (the finest the install can see), then a short rest.
    const std::clock_t tick = std::clock() + CLOCKS_PER_SEC / 100;
    while (std::clock() < tick) spins = spins + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!report) std::_Exit(7);
  report->up();
  std::_Exit(0);
}

// Whether the probe works in the new launcher's own process or in a child of a wrapper script that
// waits for it, its work counts.
TEST_F(InstallCommand, ALauncherThatWorksSlowlyIsWaitedFor) {
  // A time without any processor progress that only a launcher that stopped reaches: the install
  // looks at the processor time every quarter of a second, and a working launcher, however crowded
  // the machine, moves it at nearly every look.
  constexpr std::chrono::milliseconds idle_limit(5000);
  services_->start_successor = [idle_limit](const std::vector<std::string>& arguments, std::span<const int>) {
    return start_successor(arguments, idle_limit, std::chrono::minutes(5));
  };
  // Up only after the install has waited longer than that time: a wait bounded by it fails.
  const std::string work = std::string(work_probe_variable) + "=" + std::to_string(6 * idle_limit.count() / 5);
  const std::string probe = "'" + own_program().string() + "' --gtest_filter=WorkProbe.WorksThenComesUp\n";
  const struct {
    std::string name;
    std::string launcher;
  } cases[] = {
      {"itself", "#!/bin/sh\n" + work + " exec " + probe},
      {"through a wrapper", "#!/bin/sh\n" + work + " " + probe + "exit $?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(install_);
    std::filesystem::create_directories(install_ / "resources");
    write_text(install_ / "vessmark-launcher", "old launcher");
    write_text(install_ / release_marker_name, "");
    publish("0.4.0", gzip(tar_bytes(release_entries(c.launcher))));
    EXPECT_EQ(call("install_launcher_update"), "null");
    EXPECT_EQ(ended_with(), 0);
    remove_replaced_folders(install_ / "vessmark-launcher");
  }
}

// A launcher that says it is up is up, even when it ends right after: its folder stays in place
// and the old launcher ends.
TEST_F(InstallCommand, ALauncherThatSaidItIsUpStaysInstalledWhenItEndsRightAfter) {
  services_->start_successor = [](const std::vector<std::string>& arguments, std::span<const int>) {
    return start_successor(arguments, std::chrono::seconds(60));
  };
  const std::string launcher = "#!/bin/sh\nprintf up >&\"$" + std::string(successor_report_variable) + "\"\nexit 0\n";
  publish("0.4.0", gzip(tar_bytes(release_entries(launcher))));
  EXPECT_EQ(call("install_launcher_update"), "null");
  EXPECT_EQ(ended_with(), 0);
  EXPECT_EQ(read_text(install_ / "vessmark-launcher"), launcher);
}

// The old launcher ends only once the new one has said that it is up, and with the new one running.
TEST_F(InstallCommand, TheOldLauncherEndsOnceTheNewOneIsUp) {
  const auto started = root_ / "started";
  const auto go = root_ / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  services_->start_successor = [](const std::vector<std::string>& arguments, std::span<const int>) {
    return start_successor(arguments, std::chrono::seconds(60));
  };
  publish("0.4.0", gzip(tar_bytes(release_entries("#!/bin/sh\necho $$ > '" + started.string() + "'\nread line < '" +
                                                  go.string() + "'\nprintf up >&\"$" + successor_report_variable +
                                                  "\"\nexec sleep 600\n"))));
  auto install = std::async(std::launch::async, [this] { return install_launcher_update(state_, shell_, *services_); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!read_text(started).ends_with("\n") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(read_text(started).ends_with("\n"));
  const pid_t successor = std::stoi(read_text(started));
  // Started, not up yet: the old launcher waits.
  EXPECT_EQ(install.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(ended_with());
  write_text(go, "go\n");
  ASSERT_TRUE(install.get());
  EXPECT_EQ(ended_with(), 0);
  EXPECT_FALSE(shell_.holds_single_instance());
  EXPECT_EQ(read_text(install_ / release_marker_name), "");
  // The new launcher runs on.
  EXPECT_FALSE(process_gone(successor));
  ::kill(successor, SIGKILL);
}

// The old launcher never lets its servers' ports go: it lends their listening sockets to the new
// launcher, which serves on them, and accepts on them again when the new one ends before it is up.
// The probe stands in for the new launcher: it finds the lent listener on the expected port (exit 7
// when there is none) and cannot bind the port itself, as no other program could meanwhile (exit 8
// when it can); then it ends as a failed setup does, or says that it is up and answers "new" to one
// connection on the lent listener.
constexpr const char* port_probe_variable = "VESSMARK_PORT_PROBE";  // "{port} {fails|up} {pid file}"

// The port of a listening socket on 127.0.0.1, or 0.
std::uint16_t listener_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  int listening = 0;
  socklen_t flag_size = sizeof listening;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
      address.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 || listening != 1) {
    return 0;
  }
  return ntohs(address.sin_port);
}

TEST(PortProbe, UsesTheLentListenerThenFailsOrComesUp) {
  const char* given = std::getenv(port_probe_variable);
  if (given == nullptr) GTEST_SKIP() << "runs only as the new launcher of the port hand-over case";
  std::istringstream words(given);
  int port = 0;
  std::string mode;
  std::string pid_file;
  words >> port >> mode >> pid_file;
  write_text(pid_file, std::to_string(::getpid()) + "\n");
  auto report = SuccessorReport::take_from_environment();
  const char* lent = std::getenv(successor_listeners_variable);
  const int listener = lent == nullptr ? -1 : std::atoi(lent);
  if (listener < 0 || listener_port(listener) != port) std::_Exit(7);
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) std::_Exit(8);
  if (mode == "fails" || !report) std::_Exit(101);
  report->up();
  const int connection = ::accept(listener, nullptr, nullptr);
  if (connection >= 0) (void)!::write(connection, "new", 3);
  ::pause();
  std::_Exit(0);
}

// What a connection to 127.0.0.1:port reads before the other end closes or 2 s pass without data.
std::string first_words(std::uint16_t port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string words;
  if (::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    timeval limit{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(probe, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[16];
    const ssize_t got = ::read(probe, buffer, sizeof buffer);
    if (got > 0) words.assign(buffer, static_cast<std::size_t>(got));
  }
  ::close(probe);
  return words;
}

// The old launcher's server, as far as the hand-over sees it: a listener on one port, lent without
// being closed.
class PortHolder {
 public:
  std::uint16_t port() const { return listener_.port(); }
  Result<std::vector<int>> lend() {
    ++lent_;
    return std::vector<int>{listener_.fd()};
  }
  Status take_back() {
    ++taken_back_;
    return {};
  }
  int lent_ = 0;
  int taken_back_ = 0;

 private:
  LoopbackListener listener_{4};
};

TEST_F(InstallCommand, ThePortsAreLentToTheNewLauncherAndNeverFree) {
  PortHolder ports;
  services_->lend_ports = [&ports] { return ports.lend(); };
  services_->take_ports_back = [&ports] { return ports.take_back(); };
  services_->start_successor = [](const std::vector<std::string>& arguments, std::span<const int> listeners) {
    return start_successor(arguments, std::chrono::seconds(60), successor_total_limit, listeners);
  };
  const auto before = folder_listing(install_);
  const auto pid_file = std::filesystem::path(root_.string() + ".probe-pid");
  auto probe = [&](const std::string& mode) {
    return "#!/bin/sh\n" + std::string(port_probe_variable) + "='" + std::to_string(ports.port()) + " " + mode + " " +
           pid_file.string() + "' exec '" + own_program().string() +
           "' --gtest_filter=PortProbe.UsesTheLentListenerThenFailsOrComesUp\n";
  };

  publish("0.4.0", gzip(tar_bytes(release_entries(probe("fails")))));
  EXPECT_EQ(call("install_launcher_update"), "error: the new launcher ended before it came up (exit code 101)");
  EXPECT_EQ(folder_listing(install_), before);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(ended_with());
  EXPECT_TRUE(shell_.find("main")->visible);
  EXPECT_EQ(ports.lent_, 1);
  EXPECT_EQ(ports.taken_back_, 1);

  publish("0.4.0", gzip(tar_bytes(release_entries(probe("up")))));
  EXPECT_EQ(call("install_launcher_update"), "null");
  EXPECT_EQ(ended_with(), 0);
  EXPECT_EQ(ports.taken_back_, 1);
  // The new launcher serves on the lent socket.
  EXPECT_EQ(first_words(ports.port()), "new");
  ::kill(std::stoi(read_text(pid_file)), SIGKILL);
  std::filesystem::remove(pid_file);
}

// The servers stop accepting before the folders are exchanged, so no request is answered from the
// swapped-in release by the old launcher; on a failure they accept again once the old release is
// back in place; once the new launcher is up, the old one ends only after the answers its servers
// were sending have gone out. Each step notes which launcher the install folder holds at that moment.
TEST_F(InstallCommand, TheServersPauseBeforeTheSwapAndResumeAfterTheWayBack) {
  std::vector<std::string> steps;
  auto held = [this] { return read_text(install_ / "vessmark-launcher"); };
  bool lend_fails = false;
  services_->lend_ports = [&]() -> Result<std::vector<int>> {
    steps.push_back("pause, folder holds " + held());
    if (lend_fails) return fail("a server could not stop accepting");
    return std::vector<int>{};
  };
  services_->take_ports_back = [&] {
    steps.push_back("resume, folder holds " + held());
    return Status{};
  };
  services_->start_successor = [&, start = services_->start_successor](const std::vector<std::string>& arguments,
                                                                      std::span<const int> listeners) {
    steps.push_back("start, folder holds " + held());
    return start(arguments, listeners);
  };
  services_->finish_answers = [&] { steps.push_back(ended_with() ? "answers finished after the end" : "answers finished"); };
  const auto before = folder_listing(install_);
  const struct {
    const char* name;
    bool lend_fails;
    const char* start_error;  // null: the new launcher comes up
    const char* answer;
    std::vector<std::string> steps;
  } cases[] = {
      {"a pause that fails", true, nullptr, "error: a server could not stop accepting",
       {"pause, folder holds old launcher"}},
      {"a start that fails", false, "No such file or directory", "error: No such file or directory",
       {"pause, folder holds old launcher", "start, folder holds new launcher", "resume, folder holds old launcher"}},
      {"a new launcher that comes up", false, nullptr, "null",
       {"pause, folder holds old launcher", "start, folder holds new launcher", "answers finished"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.4.0", gzip(tar_bytes(release_entries("new launcher"))));
    steps.clear();
    lend_fails = c.lend_fails;
    starter_->fail_with(c.start_error != nullptr ? c.start_error : "");
    EXPECT_EQ(call("install_launcher_update"), c.answer);
    EXPECT_EQ(steps, c.steps);
    if (std::string_view(c.answer) != "null") {
      EXPECT_EQ(folder_listing(install_), before);
      EXPECT_TRUE(leftovers().empty());
      EXPECT_TRUE(shell_.find("main")->visible);
      EXPECT_TRUE(shell_.holds_single_instance());
    }
  }
}

// A launcher with nothing to lend passes no listener and names none.
TEST_F(InstallCommand, NothingLentNamesNoListener) {
  services_->start_successor = [](const std::vector<std::string>& arguments, std::span<const int> listeners) {
    EXPECT_TRUE(listeners.empty());
    return start_successor(arguments, std::chrono::seconds(60), successor_total_limit, listeners);
  };
  const auto pid_file = root_ / "started";
  publish("0.4.0", gzip(tar_bytes(release_entries("#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n[ -z \"${" +
                                                  std::string(successor_listeners_variable) +
                                                  "+set}\" ] || exit 9\nprintf up >&\"$" + successor_report_variable +
                                                  "\"\nexec sleep 600\n"))));
  EXPECT_EQ(call("install_launcher_update"), "null");
  EXPECT_EQ(ended_with(), 0);
  ::kill(std::stoi(read_text(pid_file)), SIGKILL);
}

// The windows hide only once the install holds the gate: an install that a launch keeps from it
// leaves them as they were, and only the refusal tells the player.
TEST_F(InstallCommand, TheWindowsHideOnlyOnceTheGateIsHeld) {
  publish("0.4.0", gzip(tar_bytes(release_entries("new launcher"))));
  const auto before = folder_listing(install_);
  services_->gate_wait_limit = std::chrono::milliseconds(200);
  {
    auto launch = enter_update_gate(install_ / "vessmark-launcher", {}, std::chrono::seconds(10), gate_folder_);
    ASSERT_TRUE(launch && launch->held());
    EXPECT_EQ(call("install_launcher_update"), "error: another launch of the launcher is starting; try again in a moment");
    EXPECT_EQ(shell_.find("main")->hides, 0);
    EXPECT_TRUE(shell_.find("main")->visible);
    EXPECT_TRUE(shell_.holds_single_instance());
    EXPECT_EQ(folder_listing(install_), before);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(starter_->started().empty());
  }
  // Once the launch is through, the install goes on and hides them.
  EXPECT_EQ(call("install_launcher_update"), "null");
  EXPECT_EQ(shell_.find("main")->hides, 1);
  EXPECT_EQ(read_text(install_ / "vessmark-launcher"), "new launcher");
}

TEST_F(InstallCommand, OneInstallAtATime) {
  publish("0.4.0", gzip(tar_bytes(release_entries("new launcher"))));
  server_.stall("/latest.json", R"({"version":"0.3.0","url":"http://127.0.0.1:9/a","signature":"s"})");
  auto first = std::async(std::launch::async, [this] { return install_launcher_update(state_, shell_, *services_); });
  // The first install is held at its feed request: a second one must not start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.request_count("/latest.json") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(call("install_launcher_update"), "error: a launcher update is already running");
  server_.release("/latest.json");
  EXPECT_EQ(first.get().error(), "the launcher is up to date");
}

}  // namespace
}  // namespace vessmark::test
