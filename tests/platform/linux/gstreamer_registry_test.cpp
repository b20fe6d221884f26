#include "platform/linux/gstreamer_registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdlib.h>
#include <thread>
#include <utility>

#include "core/file_descriptor.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;

// Long enough for any helper of these tests on a busy machine; a settle that needs it is a fault.
constexpr auto no_limit = std::chrono::milliseconds(10min);

// Records the settle; `wait` gives up after a bound that no working refresh comes near.
class Settled {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    };
  }
  bool done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

// A refresh started at once with `command`, which starts.
std::shared_ptr<RegistryRefresh> start_registry_refresh(const std::vector<std::string>& command,
                                                        std::chrono::milliseconds limit, HelperLimits bounds = {}) {
  auto refresh = std::make_shared<RegistryRefresh>();
  const auto started = refresh->start(command, limit, bounds);
  EXPECT_TRUE(started) << started.error();
  return refresh;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RegistryRefresh, SettlesWhenTheHelperEndsHoweverItEnds) {
  const struct {
    const char* name;
    std::vector<std::string> command;
  } cases[] = {
      {"success", {"/bin/sh", "-c", "exit 0"}},
      {"failure", {"/bin/sh", "-c", "exit 3"}},
      {"crash", {"/bin/sh", "-c", "kill -SEGV $$"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settled settled;
    start_registry_refresh(c.command, no_limit)->when_settled(settled.callback());
    EXPECT_TRUE(settled.wait());
  }
}

// A helper that is missing, and one that is there but cannot run (the system refuses to start it),
// each say why.
TEST(RegistryRefresh, AHelperThatCannotStartSettlesAtOnceAndSaysWhy) {
  testing::TempDir dir;
  const auto not_a_program = dir.path() / "not-a-program";
  const auto no_interpreter = dir.path() / "no-interpreter";
  std::ofstream(not_a_program) << "plain words\n";
  const auto not_executable = dir.path() / "not-executable";
  std::ofstream(no_interpreter) << "#!/nonexistent/interpreter\n";
  for (const auto& file : {not_a_program, no_interpreter}) {
    std::filesystem::permissions(file, std::filesystem::perms(0755));
  }
  std::filesystem::copy_file("/bin/true", not_executable);
  std::filesystem::permissions(not_executable, std::filesystem::perms(0644));
  const std::string why = "the media registry helper cannot be started: ";
  const struct {
    std::vector<std::string> command;
    std::string error;
  } cases[] = {
      {{"/nonexistent/vessmark-helper"}, why + "/nonexistent/vessmark-helper: No such file or directory (os error 2)"},
      {{}, why + "no program to start"},
      {{not_a_program.string()}, why + not_a_program.string() + ": Exec format error (os error 8)"},
      {{no_interpreter.string()}, why + no_interpreter.string() + ": No such file or directory (os error 2)"},
      {{not_executable.string()}, why + not_executable.string() + ": Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    Settled settled;
    auto refresh = std::make_shared<RegistryRefresh>();
    const auto started = refresh->start(c.command, no_limit);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    refresh->when_settled(settled.callback());
    // Called on this thread, before when_settled returned.
    EXPECT_TRUE(settled.done());
    // Once: a later start starts nothing and fails nothing.
    EXPECT_TRUE(refresh->start({"/bin/sh", "-c", "exit 0"}, no_limit));
  }
}

// A launcher update exchanges the install folder, helper included, while the launcher runs: the
// helper that runs is the program the start opened, also when another file takes its name before
// the helper process is made (a binary, and a script, which its interpreter reads by descriptor).
TEST(RegistryRefresh, TheProgramOpenedIsTheProgramThatRuns) {
  testing::TempDir dir;
  const auto write_program = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> original;
    std::function<void(const std::filesystem::path&)> replacement;
    std::vector<std::string> arguments;
  } cases[] = {
      {"binary", [](const auto& path) { std::filesystem::copy_file("/bin/sh", path); },
       [](const auto& path) { std::filesystem::copy_file("/bin/true", path); },
       {"-c", "echo original > \"$0\""}},
      {"script", [&](const auto& path) { write_program(path, "#!/bin/sh\necho original > \"$1\"\n"); },
       [&](const auto& path) { write_program(path, "#!/bin/sh\necho replacement > \"$1\"\n"); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir.path() / c.name;
    std::filesystem::create_directory(folder);
    const auto program = folder / "helper";
    const auto other = folder / "other-release-helper";
    const auto outcome = folder / "outcome";
    c.original(program);
    c.replacement(other);
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    command.push_back(outcome.string());
    int exchanged = 0;
    auto refresh = std::make_shared<RegistryRefresh>();
    const auto started = refresh->start(command, no_limit, {}, [&] {
      std::filesystem::rename(other, program);
      ++exchanged;
    });
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(exchanged, 1);
    Settled settled;
    refresh->when_settled(settled.callback());
    ASSERT_TRUE(settled.wait());
    EXPECT_EQ(read_file(outcome), "original\n");
  }
}

// The last child this thread started (earlier tests' helpers may still be listed until reaped).
pid_t newest_child() {
  std::istringstream listed(read_file(std::filesystem::path("/proc/self/task") / std::to_string(::gettid()) / "children"));
  pid_t pid = 0;
  for (pid_t next = 0; listed >> next;) pid = next;
  return pid;
}

// Whether `pid` has ended: gone, or a zombie that its new parent has not reaped yet.
bool process_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(") ");
  return stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0);
}

bool becomes_gone(pid_t pid) {
  for (int tries = 0; tries < 3000; ++tries) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The number a helper wrote to `file`, once it is there.
pid_t written_pid(const std::filesystem::path& file) {
  for (int tries = 0; tries < 6000; ++tries) {
    const std::string text = read_file(file);
    if (text.ends_with("\n")) return static_cast<pid_t>(std::stoi(text));
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// A registry that never ends (a FIFO nobody writes, a link to /dev/zero) must not keep a helper,
// nor the plugin scanner it started, alive past the limit.
TEST(RegistryRefresh, AHelperPastItsLimitIsEndedWithWhatItStarted) {
  testing::TempDir dir;
  const auto pids = dir.path() / "pids";
  // The helper must have started its scanner and written both numbers before the limit ends it. A
  // busy machine may not get that far in time: the case then runs again with twice the limit.
  std::shared_ptr<RegistryRefresh> refresh;
  pid_t helper = 0;
  pid_t scanner = 0;
  for (auto limit = std::chrono::milliseconds(300); limit <= 40s && scanner == 0; limit *= 2) {
    std::filesystem::remove(pids);
    refresh = start_registry_refresh(
        {"/bin/sh", "-c", "sleep 600 & echo \"$$ $!\" > \"$0\"; wait", pids.string()}, limit);
    Settled settled;
    refresh->when_settled(settled.callback());
    ASSERT_TRUE(settled.wait());
    std::istringstream written(read_file(pids));
    if (!(written >> helper >> scanner)) helper = scanner = 0;
  }
  ASSERT_GT(scanner, 0) << read_file(pids);
  EXPECT_TRUE(becomes_gone(helper));
  EXPECT_TRUE(becomes_gone(scanner));
  // A later caller is answered at once.
  Settled later;
  refresh->when_settled(later.callback());
  EXPECT_TRUE(later.done());
}

TEST(RegistryRefresh, TheRealHelperOnARegistryThatNeverEndsIsEndedAtTheLimit) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "registry.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::setenv("GST_REGISTRY", fifo.c_str(), 1), 0);
  auto refresh = start_registry_refresh({VESSMARK_MEDIA_REGISTRY_HELPER}, 1s);
  ::unsetenv("GST_REGISTRY");
  const pid_t helper = newest_child();
  ASSERT_GT(helper, 0);
  Settled settled;
  refresh->when_settled(settled.callback());
  ASSERT_TRUE(settled.wait());
  EXPECT_TRUE(becomes_gone(helper));
}

// Environment variables set (or, with no value, removed) for the helpers started meanwhile.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> changes) {
    for (auto& [name, value] : changes) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the real helper on `refresh`'s terms until it has ended and been reaped, so that its use
// (and its plugin scanner's, which it reaps) is counted in this process's RUSAGE_CHILDREN.
void run_real_helper(HelperLimits bounds) {
  auto refresh = start_registry_refresh({VESSMARK_MEDIA_REGISTRY_HELPER}, no_limit, bounds);
  const pid_t helper = newest_child();
  ASSERT_GT(helper, 0);
  Settled settled;
  refresh->when_settled(settled.callback());
  ASSERT_TRUE(settled.wait());
  // Reaped by the refresh right after it settled: then its entry is gone.
  const auto entry = std::filesystem::path("/proc") / std::to_string(helper);
  for (int tries = 0; tries < 6000 && std::filesystem::exists(entry); ++tries) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(std::filesystem::exists(entry));
}

// A registry file that never ends (a link to /dev/zero in the user's cache) is read until the
// bound stops it. Whatever the file, a start must cost well under what a desktop can spare; with
// no plugins to scan afterwards, all the helper holds is what it read.
TEST(RegistryRefresh, ARegistryThatNeverEndsCostsTheRealHelperLessThanAGibibyte) {
  testing::TempDir dir;
  const auto registry = dir.path() / "registry.bin";
  std::filesystem::create_symlink("/dev/zero", registry);
  const auto no_plugins = dir.path() / "plugins";
  std::filesystem::create_directory(no_plugins);
  {
    ScopedEnvironment environment({{"GST_REGISTRY", registry.string()},
                                   {"GST_PLUGIN_SYSTEM_PATH_1_0", no_plugins.string()},
                                   {"GST_PLUGIN_SYSTEM_PATH", no_plugins.string()},
                                   {"GST_PLUGIN_PATH_1_0", std::nullopt},
                                   {"GST_PLUGIN_PATH", std::nullopt}});
    run_real_helper({});
  }
  if (HasFatalFailure()) return;
  rusage used{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &used), 0);
  const auto peak = static_cast<std::uint64_t>(used.ru_maxrss) * 1024;  // in KiB
  EXPECT_LT(peak, std::uint64_t{1} << 30) << "the helper held " << (peak >> 20) << " MiB";
  EXPECT_LE(peak, HelperLimits{}.address_space);
}

// The bound is no smaller than a real scan needs: a scan from scratch of every installed plugin
// under it writes the very registry that an unbounded one writes (a scanner short of room drops
// the plugins it cannot map, and the registry keeps them out).
TEST(RegistryRefresh, TheBoundLeavesARealScanWhole) {
  testing::TempDir dir;
  const auto scan = [&](const std::string& name, HelperLimits bounds) {
    const auto registry = dir.path() / name;
    ScopedEnvironment environment({{"GST_REGISTRY", registry.string()}});
    run_real_helper(bounds);
    return read_file(registry);
  };
  const std::string bounded = scan("bounded.bin", {});
  const std::string unbounded = scan("unbounded.bin", {.address_space = RLIM_INFINITY});
  EXPECT_GT(unbounded.size(), 1024u);
  EXPECT_EQ(bounded.size(), unbounded.size());
  EXPECT_TRUE(bounded == unbounded);
}

TEST(RegistryRefresh, TheHelperCannotGrowWithoutBound) {
  testing::TempDir dir;
  const auto outcome = dir.path() / "outcome";
  const char* script =
      "import sys\n"
      "try:\n"
      "    block = bytearray(8 << 30)\n"
      "    open(sys.argv[1], 'w').write('allocated')\n"
      "except MemoryError:\n"
      "    open(sys.argv[1], 'w').write('refused')\n";
  Settled settled;
  start_registry_refresh({"/usr/bin/python3", "-c", script, outcome.string()}, no_limit)->when_settled(settled.callback());
  ASSERT_TRUE(settled.wait());
  EXPECT_EQ(read_file(outcome), "refused");
}

// The helper ends with the thread that started it, however that ends: in the launcher that is the
// main thread, so the helper ends with the launcher, also one that crashes or is killed.
TEST(RegistryRefresh, TheHelperEndsWithTheThreadThatStartedIt) {
  testing::TempDir dir;
  const auto pid_file = dir.path() / "helper";
  std::thread([&] {
    start_registry_refresh({"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 600", pid_file.string()}, no_limit);
    // Until the helper runs: it could not end with a thread that is gone before it started.
    for (int tries = 0; tries < 6000 && !read_file(pid_file).ends_with("\n"); ++tries) {
      std::this_thread::sleep_for(10ms);
    }
  }).join();
  const pid_t helper = written_pid(pid_file);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(becomes_gone(helper));
}

// A launcher about to run another program in its own place ends its helper first: the thread that
// started it goes on in that program, so the helper would not end with it, and nothing would bound
// or reap it there.
TEST(RegistryRefresh, EndEndsTheHelperAndWhatItStartedBeforeItReturns) {
  testing::TempDir dir;
  const auto pids = dir.path() / "pids";
  auto refresh = start_registry_refresh(
      {"/bin/sh", "-c", "sleep 600 & echo \"$$ $!\" > \"$0.new\"; mv \"$0.new\" \"$0\"; wait", pids.string()},
      no_limit);
  Settled settled;
  refresh->when_settled(settled.callback());
  pid_t helper = 0;
  pid_t scanner = 0;
  for (int tries = 0; tries < 6000 && scanner == 0; ++tries) {
    std::istringstream written(read_file(pids));
    if (!(written >> helper >> scanner)) {
      helper = scanner = 0;
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_GT(scanner, 0);
  EXPECT_FALSE(settled.done());
  refresh->end();
  // Ended and reaped by then: no process has its number.
  EXPECT_EQ(::kill(helper, 0), -1);
  EXPECT_TRUE(settled.done());
  EXPECT_TRUE(becomes_gone(scanner));
}

TEST(RegistryRefresh, AfterEndNothingStartsAndMediaDoNotWait) {
  testing::TempDir dir;
  const auto started = dir.path() / "started";
  auto refresh = std::make_shared<RegistryRefresh>();
  Settled before;
  refresh->when_settled(before.callback());
  refresh->end();
  EXPECT_TRUE(before.done());
  // A helper started now would run unwatched in the program that takes this process's place.
  EXPECT_TRUE(refresh->start({"/bin/sh", "-c", "touch \"$0\"", started.string()}, no_limit));
  EXPECT_FALSE(std::filesystem::exists(started));
  Settled after;
  refresh->when_settled(after.callback());
  EXPECT_TRUE(after.done());
}

TEST(RegistryRefresh, MediaWaitForARefreshThatHasNotStarted) {
  auto refresh = std::make_shared<RegistryRefresh>();
  Settled settled;
  refresh->when_settled(settled.callback());
  EXPECT_FALSE(settled.done());
  EXPECT_TRUE(refresh->start({"/bin/sh", "-c", "exit 0"}, no_limit));
  EXPECT_TRUE(settled.wait());
}

TEST(RegistryRefresh, TheHelperHoldsNothingOfTheLauncherOpen) {
  testing::TempDir dir;
  const auto gate = dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // deliberately without close-on-exec
  FileDescriptor read_end(ends[0]);
  FileDescriptor write_end(ends[1]);
  // The helper waits at the gate (an open that blocks holds no descriptor yet) while the test looks.
  auto refresh = start_registry_refresh({"/bin/sh", "-c", "read line < \"$0\"", gate.string()}, no_limit);
  const pid_t helper = newest_child();
  ASSERT_GT(helper, 0);
  const auto process = std::filesystem::path("/proc") / std::to_string(helper);
  // Until it waits in the gate's open, the helper may hold files of its own start (the loader's).
  bool waiting = false;
  for (int tries = 0; tries < 6000 && !waiting; ++tries) {
    // Asleep in an open: the loader's opens of libraries do not sleep.
    const std::string stat = read_file(process / "stat");
    const auto state = stat.rfind(") ");
    waiting = state != std::string::npos && stat.compare(state, 4, ") S ") == 0 &&
              read_file(process / "syscall").starts_with(std::to_string(SYS_openat) + " ");
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waiting);
  std::map<std::string, std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator(process / "fd")) {
    open[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path()).string();
  }
  std::string listed;
  for (const auto& [fd, target] : open) listed += fd + " -> " + target + "\n";
  ASSERT_EQ(open.size(), 4u) << listed;
  EXPECT_EQ(open["0"], "/dev/null");
  EXPECT_EQ(open["1"], "/dev/null");
  EXPECT_EQ(open["2"], "/dev/null");
  EXPECT_TRUE(open["3"].starts_with("pipe:")) << open["3"];
  FileDescriptor open_gate(::open(gate.c_str(), O_WRONLY));
  open_gate.reset();
  Settled settled;
  refresh->when_settled(settled.callback());
  EXPECT_TRUE(settled.wait());
}

}  // namespace
}  // namespace vessmark
