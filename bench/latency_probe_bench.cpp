// What world pings cost, and what they read. The page pings every online world at once.
//
// 1. Readings under a slow name server: 500 distinct names, each answered by a stand-in name server
//    after 30 ms and after 100 ms, connecting to a loopback listener. Prints min / median / max of
//    the readings and the count of nulls. Goals: a reading is its own lookup plus a loopback
//    connection (the median under the lookup delay plus 1 ms), none null.
// 2. A lone loopback world pinged while 5,000 other loopback pings are in flight, against the same
//    world pinged alone. Goal: its reading does not carry the others' handling (under 1 ms, as
//    alone).
// 3. The storm: 500 ping_world calls go to worlds that drop connections (a loopback listener whose
//    full queue is never accepted) and to names that never resolve, through the real dispatcher and
//    task runtime. Meanwhile a quick task command (verify_account against a loopback site) is
//    called, and the same command is called alone as the baseline, alternately. Prints the quick
//    command's answer time with and without the storm, their ratio, and the slowest ping's answer
//    time. Goals: the quick command within 50 ms during the storm, every ping within 2.2 s.
//
//   build/bench/latency_probe_bench [rounds, default 5]
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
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
#include "prober/latency_prober.hpp"
#include "figures.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/loopback_listener.hpp"
#include "fixtures/name_server.hpp"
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


// A loopback listener that accepts (and closes) every connection, so that thousands of pings never
// meet a full queue.
class AcceptingListener {
 public:
  AcceptingListener() : listener_(4096), stop_(eventfd(0, EFD_CLOEXEC)) {
    // Accepts until the queue is empty, then waits again.
    fcntl(listener_.fd(), F_SETFL, fcntl(listener_.fd(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~AcceptingListener() {
    const std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
    close(stop_);
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  void run() {
    const int fd = listener_.fd();
    for (;;) {
      pollfd watched[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0 || watched[1].revents != 0) return;
      for (;;) {
        const int accepted = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) break;
        close(accepted);
      }
    }
  }
  test::LoopbackListener listener_;
  int stop_;
  std::thread thread_;
};

// Starts every probe, then waits for every answer; the answers in the order they were started.
std::vector<std::optional<double>> probe_all(LatencyProber& prober, const std::vector<std::string>& hosts,
                                             std::uint16_t port) {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<double>> answers;
    std::size_t answered = 0;
  };
  auto state = std::make_shared<State>();
  state->answers.resize(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    prober.probe(hosts[i], port, [state, i](std::optional<double> milliseconds) {
      std::lock_guard lock(state->mutex);
      state->answers[i] = milliseconds;
      ++state->answered;
      state->changed.notify_all();
    });
  }
  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, [&] { return state->answered == hosts.size(); });
  return state->answers;
}

// Readings of 500 distinct names under a name server that answers after `delay`.
void slow_name_server(std::chrono::milliseconds delay, std::uint16_t port, int rounds) {
  test::StandInNameServer name_server(delay);
  name_server.answer({"127.0.0.1"});
  LatencyProber prober({.name_servers = name_server.address()});
  std::vector<double> medians;
  std::vector<double> maxima;
  std::vector<double> nulls;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> hosts;
    for (int i = 0; i < 500; ++i) hosts.push_back("r" + std::to_string(round) + "w" + std::to_string(i) + ".test");
    std::vector<double> readings;
    double none = 0;
    for (const auto& answer : probe_all(prober, hosts, port)) {
      if (answer) {
        readings.push_back(*answer);
      } else {
        ++none;
      }
    }
    std::sort(readings.begin(), readings.end());
    nulls.push_back(none);
    if (!readings.empty()) {
      medians.push_back(readings[readings.size() / 2]);
      maxima.push_back(readings.back());
    }
  }
  const std::string name = std::to_string(delay.count()) + " ms name server, ";
  bench::print_row(name + "median reading, ms (goal < " + std::to_string(delay.count() + 1) + ")",
                   medians.empty() ? std::vector<double>{0} : medians, 1, 52);
  bench::print_row(name + "max reading, ms", maxima.empty() ? std::vector<double>{0} : maxima, 1, 52);
  bench::print_row(name + "nulls of 500 (goal 0)", nulls, 0, 52);
}

// A lone loopback world, alone and while 5,000 other loopback pings are in flight.
void lone_world_in_a_flood(std::uint16_t port, int rounds) {
  LatencyProber prober;
  std::vector<double> alone;
  std::vector<double> during;
  std::vector<double> flood_median;
  for (int round = 0; round < rounds; ++round) {
    if (auto answer = probe_all(prober, {"127.0.0.1"}, port)[0]) alone.push_back(*answer);
    // The lone world comes last, behind every other ping of the flood.
    std::vector<std::string> hosts(5001, "127.0.0.1");
    auto answers = probe_all(prober, hosts, port);
    if (answers.back()) during.push_back(*answers.back());
    std::vector<double> flood;
    for (const auto& answer : answers) {
      if (answer) flood.push_back(*answer);
    }
    if (!flood.empty()) {
      std::sort(flood.begin(), flood.end());
      flood_median.push_back(flood[flood.size() / 2]);
    }
  }
  auto or_zero = [](std::vector<double> values) { return values.empty() ? std::vector<double>{0} : values; };
  bench::print_row("lone loopback world alone, ms", or_zero(alone), 3, 52);
  bench::print_row("lone loopback world during 5,000 pings, ms (goal < 1)", or_zero(during), 3, 52);
  bench::print_row("median of the 5,000 pings, ms", or_zero(flood_median), 3, 52);
}
}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  {
    AcceptingListener world;
    std::cout << "world readings, " << rounds << " rounds (min / median / max)\n";
    slow_name_server(std::chrono::milliseconds(30), world.port(), rounds);
    slow_name_server(std::chrono::milliseconds(100), world.port(), rounds);
    lone_world_in_a_flood(world.port(), rounds);
  }

  test::StandInNameServer silent_names;
  silent_names.silent(true);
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
  add_account_commands(dispatcher, CommandServices{platform, silent_names.address()});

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
  bench::print_row("quick command alone, ms", alone, 2, 52);
  bench::print_row("quick command during the pings, ms (goal <= 50)", during, 2, 52);
  bench::print_row("ratio during / alone", ratio, 2, 52);
  bench::print_row("slowest ping answer, ms (goal <= 2200)", slowest_ping, 0, 52);
  return 0;
}
