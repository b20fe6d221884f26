// What of a transfer a program started meanwhile could inherit: every socket and pipe that
// libcurl makes for it must be close-on-exec. This program stands in for the system's name lookup
// (a looked-up name then stays on this machine, and the process is looked at while the lookup
// runs) and watches what libcurl closes, so it is a program of its own.
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http_client.hpp"
#include "fixtures/loopback_listener.hpp"

namespace {

constexpr const char* looked_up_name = "services.vessmark.test";

std::atomic<bool> watching{false};
std::atomic<int> lookups{0};

std::mutex found_mutex;
std::vector<std::string> found;  // "when: what", for each inheritable socket or pipe
// The ones the test began with (its output, the test runner's): written before a transfer starts.
std::set<ino_t> there_before;

// "unix stream socket 7" or "pipe 4" when `fd` is a socket or pipe without close-on-exec that
// was not there before.
std::optional<std::string> inheritable(int fd) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !(S_ISSOCK(facts.st_mode) || S_ISFIFO(facts.st_mode))) return std::nullopt;
  if (there_before.contains(facts.st_ino)) return std::nullopt;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return std::nullopt;
  if (S_ISFIFO(facts.st_mode)) return "pipe " + std::to_string(fd);
  int domain = 0;
  int type = 0;
  socklen_t length = sizeof domain;
  ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length);
  length = sizeof type;
  ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
  return std::string(domain == AF_UNIX    ? "unix "
                     : domain == AF_INET6 ? "inet6 "
                     : domain == AF_INET  ? "inet "
                                          : "") +
         (type == SOCK_DGRAM    ? "datagram "
          : type == SOCK_STREAM ? "stream "
                                : "") +
         "socket " + std::to_string(fd);
}

void note(const std::string& when, const std::vector<std::string>& what) {
  std::lock_guard lock(found_mutex);
  for (const std::string& one : what) found.push_back(when + ": " + one);
}

std::vector<int> open_descriptors() {
  std::vector<int> open;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    open.push_back(std::atoi(entry.path().filename().c_str()));
  }
  return open;
}

void note_open_descriptors(const std::string& when) {
  std::vector<std::string> open;
  for (int fd : open_descriptors()) {
    if (auto one = inheritable(fd)) open.push_back(*one);
  }
  note(when, open);
}

bool called_from_libcurl(const void* return_address) {
  static const void* curl_base = [] {
    Dl_info info{};
    // The version record is libcurl's own data.
    return dladdr(curl_version_info(CURLVERSION_NOW), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  Dl_info info{};
  return curl_base != nullptr && dladdr(return_address, &info) != 0 && info.dli_fbase == curl_base;
}

}  // namespace

// The name lookup: the test's name is 127.0.0.1, looked at while libcurl waits for it; any other
// goes to the system's.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto system = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || std::strcmp(node, looked_up_name) != 0) return system(node, service, hints, result);
  ++lookups;
  note_open_descriptors("during the name lookup");
  return system("127.0.0.1", service, hints, result);
}

// Every descriptor libcurl closes is looked at first: one it made and closed within a transfer
// (a probe, a lookup's socket pair) shows nowhere else.
extern "C" int close(int fd) {
  using Close = int (*)(int);
  static const auto system = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
  if (watching.load() && called_from_libcurl(__builtin_return_address(0))) {
    if (auto one = inheritable(fd)) note("closed by libcurl", {*one});
  }
  return system(fd);
}

namespace vessmark {
namespace {

// Answers one request on 127.0.0.1 and holds the connection until it is destroyed: the server's
// socket (close-on-exec) is closed only after the case has looked at this process's descriptors.
class OneAnswerServer {
 public:
  OneAnswerServer() : thread_([this] { serve(); }) {}
  ~OneAnswerServer() {
    stop_ = true;
    release_.set_value();
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  // After the client has its answer.
  void wait_until_answered() { answered_.get_future().wait(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_.fd(), POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      ssize_t got = 0;
      while (request.find("\r\n\r\n") == std::string::npos && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
        request.append(buffer, static_cast<size_t>(got));
      }
      constexpr std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      if (::write(fd, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) answered_.set_value();
      release_.get_future().wait();
      ::close(fd);
      return;
    }
  }

  test::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::promise<void> answered_;
  std::promise<void> release_;
  std::thread thread_;
};

TEST(HttpClientDescriptors, NoSocketOrPipeOfATransferIsInheritable) {
  // libcurl binds to the first definition of a name in the process: these stand-ins, which keep
  // the looked-up name away from any name server.
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "getaddrinfo"), reinterpret_cast<void*>(&getaddrinfo));
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "close"), reinterpret_cast<void*>(&close));

  const struct {
    const char* host;
    int lookups;
  } cases[] = {
      {"127.0.0.1", 0},
      {"localhost", 0},  // libcurl answers this name itself
      {looked_up_name, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    OneAnswerServer server;
    lookups = 0;
    {
      std::lock_guard lock(found_mutex);
      found.clear();
    }
    there_before.clear();
    for (int fd : open_descriptors()) {
      struct stat facts {};
      if (::fstat(fd, &facts) == 0) there_before.insert(facts.st_ino);
    }
    watching = true;
    {
      // Each case has a client of its own: a handle's first transfer makes what libcurl keeps
      // beside it (the socket pair that wakes its transfer loop, its IPv6 probe).
      HttpClient client;
      HttpResult<HttpResponse> got =
          client.get("http://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/status.json");
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->body, "{}");
      server.wait_until_answered();
      // The kept connection and the idle handle's own descriptors.
      note_open_descriptors("after the transfer");
    }
    watching = false;
    EXPECT_EQ(lookups.load(), c.lookups);
    std::lock_guard lock(found_mutex);
    EXPECT_EQ(found, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vessmark
