// The prober where the system refuses a way of waiting, the sockets it hands its poller, and name
// lookups that each succeed or fail on their own.
#include "prober/latency_prober.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/loopback_listener.hpp"
#include "fixtures/name_server.hpp"
#include "probe_answers.hpp"
#include "fixtures/temp_dir.hpp"

namespace vessmark {
namespace {

using test::LoopbackListener;
using test::StandInNameServer;

using test::ProbeAnswers;
using test::probe_once;

// A limit that no probe here meets while the test waits for it: the cases whose answers must come
// are never raced by a clock, whatever the machine does meanwhile.
constexpr std::chrono::milliseconds test_limit = std::chrono::minutes(10);

// --- Where the system refuses a way of waiting ----------------------------------------------------

struct Refusal {
  long call;
  int error;
};

// From now on the calling thread, and every thread it starts, gets `error` for each of `calls`, as
// from an older kernel (ENOSYS) or a container's seccomp profile (EPERM).
bool refuse_calls(const std::vector<Refusal>& refusals) {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const Refusal& refusal : refusals) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(refusal.call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (refusal.error & SECCOMP_RET_DATA)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The system's poller, counting the prober loop's waits: one for each turn of the loop.
class CountingPoller final : public SocketPoller {
 public:
  explicit CountingPoller(std::atomic<int>& waits) : real_(make_socket_poller()), waits_(waits) {}
  Status watch(int socket, std::uint64_t tag, bool readable, bool writable) override {
    return real_->watch(socket, tag, readable, writable);
  }
  void forget(int socket) override { real_->forget(socket); }
  Result<std::size_t> wait(std::span<Ready> ready, std::optional<std::chrono::nanoseconds> timeout) override {
    ++waits_;
    return real_->wait(ready, timeout);
  }
  void wake() override { real_->wake(); }

 private:
  std::unique_ptr<SocketPoller> real_;
  std::atomic<int>& waits_;
};

// From a probe of a world that never answers to its null, a loop that does not spin turns once or
// twice (the probe comes, its deadline passes), and where the system leaves it no way of waiting,
// once after each of its rests (50 ms, or what is left of the limit if less): six in 300 ms, however
// slow the machine. A loop that spins turns thousands of times.
constexpr int turns_per_silent_probe = 20;

// The child's side: with the calls refused, a prober times a listener, then waits out a world that
// drops connections, twice (new probes are taken after whatever its waits met), and ends. Its exit
// code says what went wrong.
int probe_with_calls_refused(const std::vector<Refusal>& refusals) {
  if (!refuse_calls(refusals)) return 10;
  LoopbackListener listener;
  LoopbackListener silent(0);
  if (!silent.fill_queue()) return 11;
  {
    std::atomic<int> waits{0};
    LatencyProber prober({.limit = std::chrono::milliseconds(300), .poller = std::make_unique<CountingPoller>(waits)});
    ProbeAnswers first(1);
    prober.probe("127.0.0.1", listener.port(), first.slot(0));
    if (!first.wait()) return 12;
    for (int round = 0; round < 2; ++round) {
      // While the prober waits for a world that never answers, it must not spin.
      ProbeAnswers dropped(1);
      const int waits_before = waits.load();
      int turns = -1;
      prober.probe("127.0.0.1", silent.port(), [&, answer = dropped.slot(0)](std::optional<double> reading) {
        turns = waits.load() - waits_before;
        answer(reading);
      });
      if (!dropped.wait()) return 13;
      if (dropped.all()[0]) return 14;
      std::cerr << "round " << round << ": the prober's loop turned " << turns << " times\n";
      if (turns > turns_per_silent_probe) return 15;
    }
  }  // the prober's end returns
  return 0;
}

// Runs `body` in a child process and gives its exit code, or -1 when it did not end in time (it
// is killed then). Nothing is left running either way.
int in_child(int (*body)(const std::vector<Refusal>&), const std::vector<Refusal>& refusals) {
  const pid_t child = fork();
  if (child == 0) _exit(body(refusals));
  if (child < 0) return -2;
  int status = 0;
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (watch >= 0) {
    pollfd ended{watch, POLLIN, 0};
    const int ready = poll(&ended, 1, 30'000);
    close(watch);
    if (ready <= 0) kill(child, SIGKILL);
  } else {
    // A system without pidfds: asked every 10 ms.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        kill(child, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LatencyProberRefusals, TheProberAnswersAndEndsWhereAWayOfWaitingIsRefused) {
  struct Case {
    const char* what;
    std::vector<Refusal> refusals;
  };
  const Case cases[] = {
      {"epoll_pwait2 unknown (a kernel before 5.11)", {{SYS_epoll_pwait2, ENOSYS}}},
      {"epoll_pwait2 refused by a seccomp profile", {{SYS_epoll_pwait2, EPERM}}},
      // No way of waiting left: probes still end at their deadlines, new ones are still taken.
      {"every epoll wait refused",
       {{SYS_epoll_pwait2, EPERM},
#ifdef SYS_epoll_wait
        {SYS_epoll_wait, EPERM},
#endif
        {SYS_epoll_pwait, EPERM}}},
  };
  for (const Case& refused : cases) {
    EXPECT_EQ(in_child(&probe_with_calls_refused, refused.refusals), 0)
        << refused.what << " (-1: the child hung and was killed; 1x: its own exit code)";
  }
}

// --- The sockets handed to the poller -------------------------------------------------------------

// The system's poller, noting what it is asked.
class NotingPoller final : public SocketPoller {
 public:
  struct Notes {
    std::mutex mutex;
    std::set<int> watched;
    std::vector<std::string> faults;
  };
  explicit NotingPoller(std::shared_ptr<Notes> notes) : real_(make_socket_poller()), notes_(std::move(notes)) {}

  Status watch(int socket, std::uint64_t tag, bool readable, bool writable) override {
    std::lock_guard lock(notes_->mutex);
    notes_->watched.insert(socket);
    return real_->watch(socket, tag, readable, writable);
  }
  void forget(int socket) override {
    std::lock_guard lock(notes_->mutex);
    if (fcntl(socket, F_GETFD) < 0) notes_->faults.push_back("socket " + std::to_string(socket) + " forgotten closed");
    notes_->watched.erase(socket);
    real_->forget(socket);
  }
  Result<std::size_t> wait(std::span<Ready> ready, std::optional<std::chrono::nanoseconds> timeout) override {
    return real_->wait(ready, timeout);
  }
  void wake() override { real_->wake(); }

 private:
  std::unique_ptr<SocketPoller> real_;
  std::shared_ptr<Notes> notes_;
};

// An attempt's socket leaves the poller's set while it is still open, whichever way the attempt
// ends: a copy held by a child process would otherwise keep reporting under the probe's id and
// mark its next attempt as ended.
TEST(LatencyProberSockets, EveryAttemptLeavesThePollerBeforeItsSocketCloses) {
  auto notes = std::make_shared<NotingPoller::Notes>();
  LoopbackListener listener(64);
  LoopbackListener silent(0);
  ASSERT_TRUE(silent.fill_queue());
  StandInNameServer name_server;
  name_server.answer({"127.0.0.1"});
  {
    // Connected, and a lookup's address connected, under a limit no loaded machine reaches; dropped
    // until the deadline, under a short one: the ways an attempt that was watched ends. Both probers
    // note into the same book.
    LatencyProber prober(
        {.limit = test_limit, .name_servers = name_server.address(), .poller = std::make_unique<NotingPoller>(notes)});
    LatencyProber short_lived({.limit = std::chrono::milliseconds(300),
                               .name_servers = name_server.address(),
                               .poller = std::make_unique<NotingPoller>(notes)});
    ProbeAnswers answers(3);
    prober.probe("127.0.0.1", listener.port(), answers.slot(0));
    short_lived.probe("127.0.0.1", silent.port(), answers.slot(1));
    prober.probe("world.test", listener.port(), answers.slot(2));
    const auto readings = answers.all();
    EXPECT_TRUE(readings[0]);
    EXPECT_FALSE(readings[1]);
    EXPECT_TRUE(readings[2]);
  }
  std::lock_guard lock(notes->mutex);
  EXPECT_TRUE(notes->watched.empty()) << notes->watched.size() << " sockets never left the poller";
  EXPECT_EQ(notes->faults, std::vector<std::string>{});
}

// --- Lookups that succeed or fail on their own -----------------------------------------------------

// A truncated answer, whose server refuses TCP, ends only its own lookup, and its addresses are
// used; the lookups in flight beside it read as usual. The name server holds every answer until all
// the names are out, lets the truncated one go alone, and the others only once its lookup has ended:
// a lookup ended beside it would answer while its own answer is still held.
TEST(LatencyProberLookups, ATruncatedAnswerWhoseServerRefusesTcpEndsNoOtherLookup) {
  constexpr std::size_t others = 20;
  StandInNameServer name_server;
  name_server.answer({"127.0.0.1"});
  name_server.truncate("cut.test");
  name_server.hold_answers();
  LoopbackListener listener(64);
  LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
  ProbeAnswers answers(others);
  std::atomic<std::size_t> others_ended{0};
  for (std::size_t i = 0; i < others; ++i) {
    prober.probe("world" + std::to_string(i) + ".test", listener.port(),
                 [&others_ended, slot = answers.slot(i)](std::optional<double> reading) {
                   ++others_ended;
                   slot(reading);
                 });
  }
  ProbeAnswers cut(1);
  prober.probe("cut.test", listener.port(), cut.slot(0));
  ASSERT_TRUE(name_server.wait_asked(others + 1, std::chrono::seconds(60)))
      << name_server.asked().size() << " of " << others + 1 << " names out";
  name_server.let_through([](const std::string& name, bool) { return name == "cut.test"; });
  EXPECT_TRUE(cut.all()[0]) << "the truncated answer's address";
  EXPECT_EQ(others_ended.load(), 0u) << "lookups ended beside the truncated answer";
  name_server.release_answers();
  const auto readings = answers.all();
  for (std::size_t i = 0; i < others; ++i) EXPECT_TRUE(readings[i]) << "world" << i;
  // Each name was asked once: none was sent again after a failure beside it.
  std::vector<std::string> asked = name_server.asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(std::unique(asked.begin(), asked.end()) - asked.begin(), static_cast<std::ptrdiff_t>(asked.size()));
}

// Answers over 512 bytes without the truncation bit (40 records: about 670 bytes; 200: about 3,230) are
// taken, as the system's resolver takes them.
TEST(LatencyProberLookups, AnswersOverFiveHundredTwelveBytesAreTaken) {
  StandInNameServer name_server;
  LoopbackListener listener;
  LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
  for (const std::size_t records : {40, 200}) {
    name_server.answer(std::vector<std::string>(records, "127.0.0.1"));
    EXPECT_TRUE(probe_once(prober, "many" + std::to_string(records) + ".test", listener.port()))
        << records << " records";
  }
}

// Queries ask for large answers (EDNS); a name server that does not know EDNS refuses such a query
// as malformed, and is asked again without it.
TEST(LatencyProberLookups, ANameServerWithoutEdnsIsAskedAgainWithoutIt) {
  StandInNameServer name_server;
  std::atomic<int> refused{0};
  name_server.reply_raw([&refused](const std::string& query) {
    const std::size_t question_end = query.size() >= 12 ? query.find('\0', 12) : std::string::npos;
    if (question_end == std::string::npos || question_end + 5 > query.size()) return std::string();
    const std::string question = query.substr(12, question_end + 5 - 12);
    const bool with_edns = query[10] != 0 || query[11] != 0;
    if (with_edns) ++refused;
    // FORMERR and no record; or one A record, 127.0.0.1, for the question's name (any type: only
    // the A query's answer is read as addresses).
    const std::string flags = with_edns ? std::string("\x81\x81", 2) : std::string("\x81\x80", 2);
    const std::string counts = with_edns ? std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8)
                                         : std::string("\x00\x01\x00\x01\x00\x00\x00\x00", 8);
    std::string reply = query.substr(0, 2) + flags + counts + question;
    if (!with_edns) reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    return reply;
  });
  LoopbackListener listener;
  LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
  EXPECT_TRUE(probe_once(prober, "old.test", listener.port()));
  EXPECT_GT(refused.load(), 0);
}

// A name server that refuses one name's queries with EDNS (FORMERR, as one that does not know EDNS)
// costs that lookup alone a second asking, without EDNS. Every other query still offers large
// answers, and those answers are read whole: one already on its way beside the refusal (200 records,
// about 3,230 bytes) and those asked after it (40 records, about 670 bytes; 200).
TEST(LatencyProberLookups, ANameRefusedWithEdnsCutsNoOtherLargeAnswer) {
  StandInNameServer name_server;
  name_server.answer(std::vector<std::string>(200, "127.0.0.1"));
  name_server.answer("old.test", {"127.0.0.1"});
  name_server.refuse_edns("old.test");
  // The 200-record answer is held until the refused name has been asked again without EDNS, so it
  // is still on its way when the refusal is read.
  name_server.hold_answers();
  name_server.let_through([](const std::string& name, bool) { return name == "old.test"; });
  LoopbackListener listener(64);
  LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
  ProbeAnswers answers(2);
  prober.probe("beside.test", listener.port(), answers.slot(0));
  ASSERT_TRUE(name_server.wait_asked(1, std::chrono::seconds(60)));
  prober.probe("old.test", listener.port(), answers.slot(1));
  // beside.test, old.test with EDNS, and old.test again without.
  ASSERT_TRUE(name_server.wait_asked(3, std::chrono::seconds(60))) << "old.test was not asked again";
  name_server.release_answers();
  const auto readings = answers.all();
  EXPECT_TRUE(readings[0]) << "the 200-record answer on its way beside the refusal";
  EXPECT_TRUE(readings[1]) << "the refused name, asked again without EDNS";
  for (const std::size_t records : {40, 200}) {
    name_server.answer(std::vector<std::string>(records, "127.0.0.1"));
    EXPECT_TRUE(probe_once(prober, "after" + std::to_string(records) + ".test", listener.port()))
        << records << " records after the refusal";
  }
  const auto without_edns = name_server.asked_without_edns();
  EXPECT_FALSE(without_edns.empty());
  for (const std::string& name : without_edns) EXPECT_EQ(name, "old.test") << "asked without EDNS";
}

// How often the name server was asked for one name's addresses, with EDNS and without.
struct Askings {
  std::size_t with_edns = 0;
  std::size_t without_edns = 0;
  bool operator==(const Askings&) const = default;
};

void PrintTo(const Askings& askings, std::ostream* out) {
  *out << askings.with_edns << " with EDNS, " << askings.without_edns << " without";
}

Askings askings_of(const StandInNameServer& name_server, const std::string& name) {
  Askings askings;
  for (const std::string& asked : name_server.asked()) askings.with_edns += asked == name ? 1 : 0;
  for (const std::string& asked : name_server.asked_without_edns()) {
    if (asked != name) continue;
    --askings.with_edns;
    ++askings.without_edns;
  }
  return askings;
}

// A refusal of EDNS costs its own lookup one more asking, and no other lookup any: the refused
// query is asked once with EDNS, then once without, and read; a name answered, or one that fails on
// its own (NXDOMAIN) while the refusal comes in beside it, is asked once.
TEST(LatencyProberLookups, ARefusalCostsItsOwnLookupOneMoreAskingAndNoOtherLookupAny) {
  enum class Kind { refusing, accepting, missing };
  struct Name {
    std::string name;
    Kind kind;
  };
  struct Case {
    const char* what;
    std::vector<Name> names;  // probed in this order, all at once
  };
  std::vector<Name> many;
  for (int i = 0; i < 40; ++i) many.push_back({"world" + std::to_string(i) + ".test", Kind::accepting});
  many.push_back({"gone.test", Kind::missing});
  many.push_back({"old.test", Kind::refusing});
  const Case cases[] = {
      {"a refusing name alone", {{"old.test", Kind::refusing}}},
      {"an accepting name alone", {{"new.test", Kind::accepting}}},
      {"NXDOMAIN beside a refusing name", {{"gone.test", Kind::missing}, {"old.test", Kind::refusing}}},
      {"many names at once, one refusing", many},
  };
  for (const Case& probed : cases) {
    StandInNameServer name_server;
    name_server.answer({"127.0.0.1"});
    // Every answer waits until all the names are out; then the refusals go, and the other answers
    // only once every refused name has come back without EDNS: each other lookup is still out when
    // the refusals come in, whichever order the queries left in.
    name_server.hold_answers();
    std::set<std::string> refusing;
    for (const Name& name : probed.names) {
      if (name.kind == Kind::refusing) {
        name_server.refuse_edns(name.name);
        refusing.insert(name.name);
      }
      if (name.kind == Kind::missing) name_server.no_such_name(name.name);
    }
    LoopbackListener listener(64);
    LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
    ProbeAnswers answers(probed.names.size());
    for (std::size_t i = 0; i < probed.names.size(); ++i) {
      prober.probe(probed.names[i].name, listener.port(), answers.slot(i));
    }
    EXPECT_TRUE(name_server.wait_asked(probed.names.size(), std::chrono::seconds(60)))
        << probed.what << ": " << name_server.asked().size() << " of " << probed.names.size() << " names out";
    name_server.let_through([&refusing](const std::string& name, bool) { return refusing.contains(name); });
    EXPECT_TRUE(name_server.wait_asked(probed.names.size() + refusing.size(), std::chrono::seconds(60)))
        << probed.what << ": the refused names were not asked again";
    name_server.release_answers();
    const auto readings = answers.all();
    for (std::size_t i = 0; i < probed.names.size(); ++i) {
      const Name& name = probed.names[i];
      EXPECT_EQ(askings_of(name_server, name.name), (Askings{1, name.kind == Kind::refusing ? 1u : 0u}))
          << probed.what << ": " << name.name;
      EXPECT_EQ(readings[i].has_value(), name.kind != Kind::missing) << probed.what << ": " << name.name;
    }
  }
}

// Every shape in which a name server refuses a name's EDNS queries reads after one plain asking: a
// FORMERR that repeats the question, one without a question section (an old server's usual
// refusal), and one that refuses only the A query while the AAAA query is answered (no address)
// after it. Every answer waits until both queries of the lookup have come.
TEST(LatencyProberLookups, EveryShapeOfARefusalReadsAfterOnePlainAsking) {
  using Refusal = test::EdnsRefusal;
  const struct {
    const char* what;
    Refusal refusal;
  } cases[] = {
      {"a FORMERR that repeats the question", {.keeps_question = true, .a_query_only = false}},
      {"a FORMERR without a question section", {.keeps_question = false, .a_query_only = false}},
      {"only the A query refused, the AAAA query answered after it", {.keeps_question = true, .a_query_only = true}},
      {"only the A query refused, without a question section", {.keeps_question = false, .a_query_only = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInNameServer name_server;
    name_server.answer({"127.0.0.1"});
    name_server.refuse_edns("old.test", c.refusal);
    name_server.hold_answers();
    LoopbackListener listener;
    LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
    ProbeAnswers answers(1);
    prober.probe("old.test", listener.port(), answers.slot(0));
    // The A and the AAAA query.
    ASSERT_TRUE(name_server.wait_queries(2, std::chrono::seconds(60)));
    name_server.release_answers();
    const auto reading = answers.all()[0];
    EXPECT_TRUE(reading) << "read as unreachable";
    EXPECT_EQ(askings_of(name_server, "old.test"), (Askings{1, 1}));
  }
}

// A listener that accepts every connection and closes it, until destroyed: thousands of attempts
// complete whatever room the system gives an accept queue.
class AcceptingListener {
 public:
  AcceptingListener() : thread_([this] { run(); }) {}
  ~AcceptingListener() {
    stop_ = true;
    thread_.join();
  }
  AcceptingListener(const AcceptingListener&) = delete;
  AcceptingListener& operator=(const AcceptingListener&) = delete;
  std::uint16_t port() const { return listener_.port(); }

 private:
  void run() {
    // Each round takes what is queued and then waits again.
    (void)fcntl(listener_.fd(), F_SETFL, fcntl(listener_.fd(), F_GETFL) | O_NONBLOCK);
    pollfd ready{listener_.fd(), POLLIN, 0};
    while (!stop_) {
      // The wait only bounds how late the end is noticed.
      if (poll(&ready, 1, 50) <= 0) continue;
      while (true) {
        const int accepted = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) break;
        close(accepted);
      }
    }
  }
  LoopbackListener listener_{512};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Thousands of names whose name server refuses EDNS without a question, more queries out together
// than any bound of a few thousand, beside names it answers: every name reads, each refused one
// after one plain asking, each other one after one asking with EDNS. The answers come over a few
// seconds, as from a name server far away and busy; the limit is far beyond them all.
TEST(LatencyProberLookups, AFloodOfRefusalsLeavesEveryNameItsReading) {
  constexpr std::size_t refusing_names = 2500, good_names = 50;
  StandInNameServer name_server;
  name_server.answer({"127.0.0.1"});
  std::vector<std::string> names;
  for (std::size_t i = 0; i < refusing_names; ++i) {
    names.push_back("old" + std::to_string(i) + ".test");
    name_server.refuse_edns(names.back(), {.keeps_question = false});
  }
  for (std::size_t i = 0; i < good_names; ++i) names.push_back("new" + std::to_string(i) + ".test");
  // Each name's answers wait 1 to 3 s: the refusals come while every query is out, and no more of
  // them at once than a socket's room holds.
  for (std::size_t i = 0; i < names.size(); ++i) {
    name_server.delay(names[i], std::chrono::milliseconds(1000 + (i * 7919) % 2000));
  }
  AcceptingListener listener;
  LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
  ProbeAnswers answers(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) prober.probe(names[i], listener.port(), answers.slot(i));
  const auto readings = answers.all();

  std::map<std::string, Askings> askings;
  for (const std::string& asked : name_server.asked()) ++askings[asked].with_edns;
  for (const std::string& asked : name_server.asked_without_edns()) {
    --askings[asked].with_edns;
    ++askings[asked].without_edns;
  }
  std::size_t refused_unread = 0, good_unread = 0, asked_otherwise = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool refusing = i < refusing_names;
    if (!readings[i]) ++(refusing ? refused_unread : good_unread);
    if (askings[names[i]] != Askings{1, refusing ? 1u : 0u}) ++asked_otherwise;
  }
  EXPECT_EQ(refused_unread, 0u) << "refused names read as unreachable, of " << refusing_names;
  EXPECT_EQ(good_unread, 0u) << "good names read as unreachable, of " << good_names;
  EXPECT_EQ(asked_otherwise, 0u) << "names asked other than once (and once more plainly when refused)";
}

// A refused name whose name server is far away is asked once more, without EDNS, and read; its
// reading holds both askings, counted from the first. Every answer, the refusal too, leaves no
// sooner than `away` after its query came, so a reading counted from the second asking holds one
// such wait, and two only when it counts from the first; the limit is far beyond both.
TEST(LatencyProberLookups, ARefusedNameIsReadWithBothAskingsCountedFromTheFirst) {
  constexpr auto away = std::chrono::milliseconds(250);
  StandInNameServer name_server(away);
  name_server.answer({"127.0.0.1"});
  name_server.refuse_edns("far.test");
  LoopbackListener listener;
  LatencyProber prober({.limit = test_limit, .name_servers = name_server.address()});
  const auto started = std::chrono::steady_clock::now();
  const auto reading = probe_once(prober, "far.test", listener.port());
  const double around_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(askings_of(name_server, "far.test"), (Askings{1, 1}));
  ASSERT_TRUE(reading) << "read as unreachable";
  const double away_ms = std::chrono::duration<double, std::milli>(away).count();
  EXPECT_GE(*reading, 2 * away_ms);
  EXPECT_LE(*reading, around_ms);
}

// A changed resolver configuration is taken up by the next lookup even while another lookup keeps
// the resolver busy (its name server never answers it), as the system's resolver takes it up: here
// the search domain changes.
TEST(LatencyProberLookups, AChangedConfigurationIsTakenUpWhileLookupsAreOut) {
  vessmark::testing::TempDir dir;
  const std::filesystem::path config = dir.path() / "resolv.conf";
  StandInNameServer name_server;
  name_server.answer({"127.0.0.1"});
  name_server.delay("busy.one.test", std::chrono::hours(1));
  test::write_resolver_config(config, "search one.test\n");
  LoopbackListener listener;
  LatencyProber prober(
      {.limit = test_limit, .name_servers = name_server.address(), .resolver_config = config.string()});
  ProbeAnswers busy(1);
  prober.probe("busy", listener.port(), busy.slot(0));
  ASSERT_TRUE(name_server.wait_asked(1, std::chrono::seconds(60)));
  test::write_resolver_config(config, "search two.test\n");
  EXPECT_TRUE(probe_once(prober, "world", listener.port()));
  const auto asked = name_server.asked();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "world.two.test"), asked.end());
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "world.one.test"), asked.end());
  // The busy lookup is still out, at the channel that sent it.
  EXPECT_EQ(asked.front(), "busy.one.test");
}

}  // namespace
}  // namespace vessmark
