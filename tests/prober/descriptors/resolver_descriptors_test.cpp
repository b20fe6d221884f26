// What the world prober's resolver leaves a program started meanwhile: the web engine starts its
// processes from threads of its own at any moment, so whatever the resolver library opens must be
// close-on-exec from its birth. The library reads its random source when a channel is made; this
// program stands in front of that read and, while the source is open, starts a program that lists
// the descriptors it was given. It replaces the C library's fread, so it is a program of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "prober/latency_prober.hpp"
#include "fixtures/loopback_listener.hpp"
#include "fixtures/name_server.hpp"

extern char** environ;

namespace {

constexpr const char* random_source = "/dev/urandom";

std::atomic<bool> watching{false};
std::mutex seen_mutex;
int reads = 0;                       // of the random source, while watching
std::vector<std::string> inherited;  // what the programs started then were given of it

bool is_random_source(int fd) {
  std::array<char, 64> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return length > 0 && std::string(target.data(), static_cast<std::size_t>(length)) == random_source;
}

// Starts `ls -l /proc/self/fd`, as a program that keeps what it inherits, and returns its lines
// that name the random source.
std::vector<std::string> random_source_in_a_started_program() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {"no pipe"};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char program[] = "/bin/ls", long_form[] = "-l", folder[] = "/proc/self/fd";
  char* arguments[] = {program, long_form, folder, nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program, &actions, nullptr, arguments, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string listing;
  std::array<char, 4096> buffer{};
  for (ssize_t got; (got = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
    listing.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  if (spawned != 0) return {"no program started"};
  ::waitpid(child, nullptr, 0);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start < listing.size(); start = end + 1) {
    end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    if (line.find(random_source) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  using Read = size_t (*)(void*, size_t, size_t, FILE*);
  static const auto system = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "fread"));
  if (watching.load() && stream != nullptr && is_random_source(::fileno(stream))) {
    const auto given = random_source_in_a_started_program();
    std::lock_guard lock(seen_mutex);
    ++reads;
    inherited.insert(inherited.end(), given.begin(), given.end());
  }
  return system(buffer, size, count, stream);
}

namespace vessmark {
namespace {

// Both of the prober's channels: the one it starts with (made on the caller's thread) and the one
// without EDNS (made on the prober's thread when a name server refuses EDNS).
TEST(ResolverDescriptors, AProgramStartedWhileAChannelIsMadeInheritsNothingOfIt) {
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "fread"), reinterpret_cast<void*>(&fread));
  test::StandInNameServer name_server;
  name_server.answer({"127.0.0.1"});
  name_server.refuse_edns("old.test");
  test::LoopbackListener listener;
  watching = true;
  std::optional<double> reading;
  {
    LatencyProber prober({.limit = std::chrono::milliseconds(10'000), .name_servers = name_server.address()});
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    prober.probe("old.test", listener.port(), [&](std::optional<double> milliseconds) {
      std::lock_guard lock(mutex);
      reading = milliseconds;
      done = true;
      answered.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  }
  watching = false;
  EXPECT_TRUE(reading);
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(reads, 2) << "reads of the random source: one for each channel";
  EXPECT_EQ(inherited, std::vector<std::string>{});
}

}  // namespace
}  // namespace vessmark
