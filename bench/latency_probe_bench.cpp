// What a storm of world pings costs the other commands. The page pings every online world at once;
// here 500 ping_world calls go to worlds that drop connections (a loopback listener whose full queue
// is never accepted) and to names whose lookup never ends, through the real dispatcher and task
// runtime. Meanwhile a quick task command (verify_account against a loopback site) is called, and
// the same command is called alone as the baseline, alternately, several rounds. Prints min /
// median / max of the quick command's answer time with and without the storm, their ratio, and the
// slowest ping's answer time. Goals: the quick command within 50 ms during the storm, every ping
// within 2.2 s.
//
//   build/bench/latency_probe_bench [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_bodies.hpp"
#include "figures.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/loopback_listener.hpp"
#include "shell/fake_shell.hpp"

namespace {

using namespace vessmark;
using Clock = std::chrono::steady_clock;

constexpr int storm_addresses = 400;
constexpr int storm_names = 100;

// Answers every call it is handed; wait() gives the answer times in order of the calls.
class Calls {
 public:
  explicit Calls(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  void call(std::string name, std::string args) {
    const std::size_t index = started_++;
    const auto start = Clock::now();
    CommandCall call{"main", "vessmark://localhost/index.html", true, std::move(name), std::move(args)};
    dispatcher_.dispatch(std::move(call), CommandReply([state = state_, index, start](Result<std::string>) {
      std::lock_guard lock(state->mutex);
      if (state->took.size() <= index) state->took.resize(index + 1);
      state->took[index] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      ++state->answered;
      state->changed.notify_all();
    }));
  }

  std::vector<double> wait() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->answered == started_; });
    return state_->took;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<double> took;
    std::size_t answered = 0;
  };
  Dispatcher& dispatcher_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::size_t started_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  std::promise<void> never;
  std::shared_future<void> hang = never.get_future().share();
  const HostResolver hanging = [hang](const std::string&, std::uint16_t) {
    hang.wait();
    return std::vector<std::string>{};
  };

  test::FixtureServer site;
  site.serve("/api/login", R"({"success":true})");
  test::LoopbackListener silent(0);
  if (!silent.fill_queue()) {
    std::cerr << "the loopback listener's queue never filled up\n";
    return 1;
  }

  AppState state;
  state.config.with([&site](LauncherConfig& config) { config.site_url = site.url(""); });
  FakeShell shell;
  // As the launcher makes it.
  TaskRuntime runtime(4, "async-worker");
  Platform platform;
  Dispatcher dispatcher(state, shell, runtime);
  add_account_commands(dispatcher, CommandServices{platform, hanging});

  const std::string quick_args = R"({"username":"ann","password":"pw"})";
  std::vector<double> alone;
  std::vector<double> during;
  std::vector<double> slowest_ping;
  for (int round = 0; round < rounds; ++round) {
    {
      Calls calls(dispatcher);
      calls.call("verify_account", quick_args);
      alone.push_back(calls.wait()[0]);
    }
    Calls calls(dispatcher);
    for (int i = 0; i < storm_addresses + storm_names; ++i) {
      const std::string host = i < storm_addresses ? "127.0.0.1" : "world" + std::to_string(i) + ".test";
      calls.call("ping_world", R"({"host":")" + host + R"(","port":)" + std::to_string(silent.port()) + "}");
    }
    calls.call("verify_account", quick_args);
    const std::vector<double> took = calls.wait();
    during.push_back(took.back());
    slowest_ping.push_back(*std::max_element(took.begin(), took.end() - 1));
  }

  std::vector<double> ratio;
  for (std::size_t i = 0; i < alone.size(); ++i) ratio.push_back(during[i] / std::max(alone[i], 0.001));
  std::cout << "latency probes: " << storm_addresses + storm_names << " silent pings at once, " << rounds
            << " rounds (min / median / max)\n";
  bench::print_row("quick command alone, ms", alone, 2, 36);
  bench::print_row("quick command during the pings, ms", during, 2, 36);
  bench::print_row("ratio during / alone", ratio, 2, 36);
  bench::print_row("slowest ping answer, ms", slowest_ping, 0, 36);
  std::cout << std::flush;
  // The hanging lookups hold their threads until the process ends.
  std::_Exit(0);
}
