#include "platform/linux/gstreamer_registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <thread>
#include <mutex>
#include <sstream>

#include "fixtures/temp_dir.hpp"
#include "platform/linux/unique_fd.hpp"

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

TEST(RegistryRefresh, AHelperThatCannotStartSettlesAtOnce) {
  const std::vector<std::string> cases[] = {{"/nonexistent/vessmark-helper"}, {}};
  for (const auto& command : cases) {
    Settled settled;
    start_registry_refresh(command, no_limit)->when_settled(settled.callback());
    // Called on this thread, before when_settled returned.
    EXPECT_TRUE(settled.done());
  }
}

TEST(RegistryRefresh, AHelperPastItsLimitStopsNobodyAndRunsToItsEnd) {
  testing::TempDir dir;
  const auto gate = dir.path() / "gate";
  const auto marker = dir.path() / "ended";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The helper waits until the test opens the gate: it is still running when the limit passes.
  auto refresh = start_registry_refresh(
      {"/bin/sh", "-c", "cat \"$0\" > /dev/null; touch \"$1\"", gate.string(), marker.string()}, 100ms);
  Settled settled;
  refresh->when_settled(settled.callback());
  ASSERT_TRUE(settled.wait());
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A later caller is answered at once.
  Settled later;
  refresh->when_settled(later.callback());
  EXPECT_TRUE(later.done());
  UniqueFd open_gate(::open(gate.c_str(), O_WRONLY));
  ASSERT_TRUE(open_gate);
  open_gate.reset();
  for (int tries = 0; tries < 600 && !std::filesystem::exists(marker); ++tries) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(RegistryRefresh, TheHelperHoldsNothingOfTheLauncherOpen) {
  testing::TempDir dir;
  const auto gate = dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // deliberately without close-on-exec
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The helper waits at the gate (an open that blocks holds no descriptor yet) while the test looks.
  auto refresh = start_registry_refresh({"/bin/sh", "-c", "read line < \"$0\"", gate.string()}, no_limit);
  const auto children = std::filesystem::path("/proc/self/task") / std::to_string(::gettid()) / "children";
  const std::string helper = read_file(children);
  ASSERT_FALSE(helper.empty());
  const auto process = std::filesystem::path("/proc") / std::to_string(std::stoi(helper));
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
  UniqueFd open_gate(::open(gate.c_str(), O_WRONLY));
  open_gate.reset();
  Settled settled;
  refresh->when_settled(settled.callback());
  EXPECT_TRUE(settled.wait());
}

}  // namespace
}  // namespace vessmark
