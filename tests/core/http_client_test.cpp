#include "core/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>

#include "core/task_runtime.hpp"
#include "fixtures/fixture_server.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;

// Its limits only stop a hang: every answer or failure below comes long before them, also on a
// busy machine.
HttpClient fast_client(std::vector<std::string> loopback_hosts = {}) {
  HttpClientOptions options;
  options.request_timeout = 30s;
  options.connect_timeout = 10s;
  options.loopback_hosts = std::move(loopback_hosts);
  return HttpClient(options);
}

TEST(HttpStatusText, CodeAndReasonPhrase) {
  const std::pair<uint16_t, const char*> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(HttpClient, GetsBodyStatusAndHeaders) {
  FixtureServer server;
  server.serve("/m.json", "{\"a\":1}", 200, {{"Content-Type", "application/json"}});
  server.serve("/gone", "nope", 404);
  HttpClient client = fast_client();

  HttpResult<HttpResponse> got = client.get(server.url("/m.json"));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_TRUE(got->ok());
  EXPECT_EQ(got->body, "{\"a\":1}");
  EXPECT_EQ(got->content_type, "application/json");
  EXPECT_EQ(got->content_length, 7u);
  EXPECT_EQ(got->effective_url, server.url("/m.json"));
  std::optional<test::FixtureRequest> seen = server.last_request("/m.json");
  ASSERT_TRUE(seen);
  auto accept = seen->headers.find("Accept");
  ASSERT_NE(accept, seen->headers.end());
  EXPECT_EQ(accept->second, "*/*");
  EXPECT_EQ(seen->headers.count("User-Agent"), 0u);

  // A status outside 2xx is an answer, not a failure.
  HttpResult<HttpResponse> missing = client.get(server.url("/gone"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->ok());
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
  FixtureServer server;
  server.serve("/final", "done");
  server.redirect("/one", "/final", 301);
  server.redirect_chain("/ten", 10, "/final");
  server.redirect_chain("/eleven", 11, "/final");
  HttpClient client = fast_client();

  HttpResult<HttpResponse> one = client.get(server.url("/one"));
  ASSERT_TRUE(one) << one.error().text;
  EXPECT_EQ(one->body, "done");
  EXPECT_EQ(one->effective_url, server.url("/final"));

  HttpResult<HttpResponse> ten = client.get(server.url("/ten"));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(server.request_count("/final"), 2u);

  HttpResult<HttpResponse> eleven = client.get(server.url("/eleven"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, HttpErrorKind::too_many_redirects);
  EXPECT_FALSE(eleven.error().answered);
  EXPECT_FALSE(eleven.error().text.empty());
  EXPECT_EQ(server.request_count("/final"), 2u);
}

TEST(HttpClient, OnlyHttpAndHttps) {
  FixtureServer server;
  HttpClient client = fast_client();
  for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "kvo://play", "/api/status",
                                "", "http://"}) {
    SCOPED_TRACE(url);
    HttpResult<HttpResponse> got = client.get(url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpErrorKind::invalid_url);
    EXPECT_FALSE(got.error().text.empty());
  }
  // Redirects are held to the same rule.
  server.serve("/to-file", "", 302, {{"Location", "file:///etc/hostname"}});
  server.serve("/to-ftp", "", 302, {{"Location", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"}});
  for (const char* path : {"/to-file", "/to-ftp"}) {
    SCOPED_TRACE(path);
    HttpResult<HttpResponse> got = client.get(server.url(path));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpErrorKind::other);
  }
}

TEST(HttpClient, SizeCapStopsTheTransfer) {
  FixtureServer server;
  constexpr uint64_t huge = 256ull << 20;
  server.serve_generated("/huge", huge);
  server.serve("/declared", std::string(2000, 'd'));
  server.serve("/exact", std::string(1000, 'e'));
  HttpClient client = fast_client();

  // No length declared: the client counts and cuts the body off itself.
  HttpResult<HttpResponse> cut = client.get(server.url("/huge"), {.max_bytes = 1 << 20});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, HttpErrorKind::too_large);
  EXPECT_EQ(cut.error().text, "the answer is larger than 1048576 bytes");
  EXPECT_TRUE(cut.error().answered);
  ASSERT_TRUE(server.wait_until_finished("/huge"));
  // Socket buffers absorb a few megabytes at most; the rest was never sent.
  EXPECT_LT(server.bytes_sent("/huge"), huge / 4);

  // A declared length over the cap is refused up front.
  HttpResult<HttpResponse> declared = client.get(server.url("/declared"), {.max_bytes = 1000});
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().kind, HttpErrorKind::too_large);

  HttpResult<HttpResponse> exact = client.get(server.url("/exact"), {.max_bytes = 1000});
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->body.size(), 1000u);

  // The same client still works after a transfer it cut off.
  HttpResult<HttpResponse> after = client.get(server.url("/exact"));
  ASSERT_TRUE(after) << after.error().text;
}

TEST(HttpClient, TimeLimitsWithAStalledServer) {
  FixtureServer server;
  server.stall("/silent");
  server.stall_body("/slow-body", "late");
  HttpClientOptions options;
  // The stalled body's headers must arrive within it: long enough for a sanitizer build on a busy
  // machine, and what the two stalled requests below cost.
  options.request_timeout = 2s;
  HttpClient client(options);

  // Nothing answered in time: a failure before the answer.
  HttpResult<HttpResponse> silent = client.get(server.url("/silent"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, HttpErrorKind::timeout);
  EXPECT_FALSE(silent.error().answered);
  EXPECT_FALSE(silent.error().text.empty());

  // Status and headers arrived, the body did not: callers tell these apart.
  HttpResult<HttpResponse> slow = client.get(server.url("/slow-body"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, HttpErrorKind::timeout);
  EXPECT_TRUE(slow.error().answered);
  EXPECT_EQ(slow.error().status, 200);

  // The server noticed the client leaving, so the held requests are over.
  EXPECT_TRUE(server.wait_until_finished("/silent"));
  EXPECT_TRUE(server.wait_until_finished("/slow-body"));

  // Released, the same path answers.
  server.release("/silent");
  HttpResult<HttpResponse> released = client.get(server.url("/silent"));
  ASSERT_TRUE(released) << released.error().text;
}

TEST(HttpClient, AnswerOutsideSuccessEndsAtItsStatus) {
  FixtureServer server;
  constexpr uint64_t huge = 256ull << 20;
  server.serve_generated("/huge-404", huge, 404);
  server.stall_body("/slow-503", "late", 503);
  server.serve("/declared-503", std::string(5000, 'e'), 503);
  server.stall_body("/slow-401", "late", 401);
  HttpClientOptions options;
  // Far longer than any answer below may take: hitting it would mean the body was waited for.
  options.request_timeout = 30s;
  HttpClient client(options);

  struct Case {
    const char* path;
    uint16_t status;
    GetOptions get;
  };
  const Case cases[] = {
      {"/huge-404", 404, {}},
      {"/huge-404", 404, {.max_bytes = 1000}},
      {"/slow-503", 503, {}},
      {"/declared-503", 503, {.max_bytes = 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult<HttpResponse> got = client.get(server.url(c.path), c.get);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, c.status);
    EXPECT_TRUE(got->body.empty());
  }
  std::string streamed;
  HttpResult<HttpResponse> missing = client.get_streaming(server.url("/huge-404"), [&](std::string_view chunk) -> Status {
    streamed += chunk;
    return {};
  });
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(streamed.empty());
  HttpResult<HttpResponse> refused = client.post_json(server.url("/slow-401"), "{}");
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->status, 401);

  // The client hung up instead of draining the bodies.
  ASSERT_TRUE(server.wait_until_finished("/huge-404"));
  EXPECT_LT(server.bytes_sent("/huge-404"), huge / 4);
  EXPECT_EQ(server.bytes_sent("/slow-503"), 0u);
  // And it still works afterwards.
  server.serve("/ok", "ok");
  HttpResult<HttpResponse> after = client.get(server.url("/ok"));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->body, "ok");
}

TEST(HttpClient, StalledRequestDoesNotHoldUpServerShutdown) {
  std::future<HttpResult<HttpResponse>> pending;
  HttpClient client = fast_client();
  {
    FixtureServer server;
    server.stall("/held");
    std::string url = server.url("/held");
    pending = std::async(std::launch::async, [&client, url] { return client.get(url); });
    while (server.request_count("/held") == 0) std::this_thread::yield();
  }
  // The server went away without answering: the request fails instead of hanging.
  HttpResult<HttpResponse> got = pending.get();
  EXPECT_FALSE(got);
}

TEST(HttpClient, ConnectFailureToAClosedPort) {
  // A bound socket that does not listen refuses connections, and holding it keeps the port ours.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/m.json";

  HttpClient client = fast_client();
  HttpResult<HttpResponse> got = client.get(url);
  close(fd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, HttpErrorKind::connect);
  EXPECT_FALSE(got.error().answered);
  EXPECT_FALSE(got.error().text.empty());
}

TEST(HttpClient, LoopbackHostSeam) {
  FixtureServer server;
  server.serve("/launcher-manifest.json", "manifest");
  HttpClient client = fast_client({"updates.example.test"});
  std::string url = "http://updates.example.test:" + std::to_string(server.port()) + "/launcher-manifest.json";
  HttpResult<HttpResponse> got = client.get(url);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body, "manifest");
  EXPECT_EQ(got->effective_url, url);
  std::optional<test::FixtureRequest> seen = server.last_request("/launcher-manifest.json");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers.find("Host")->second, "updates.example.test:" + std::to_string(server.port()));
}

TEST(HttpClient, StreamsTheBodyToASink) {
  FixtureServer server;
  std::string body(300'000, 'a');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  server.serve("/artifact.bin", body);
  server.serve("/missing.bin", "an error page", 404);
  server.serve_generated("/endless.bin", 64ull << 20);
  HttpClient client = fast_client();

  std::string streamed;
  size_t chunks = 0;
  HttpResult<HttpResponse> got = client.get_streaming(server.url("/artifact.bin"), [&](std::string_view chunk) -> Status {
    streamed += chunk;
    ++chunks;
    return {};
  });
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(streamed, body);
  EXPECT_TRUE(got->body.empty());

  // An error page never reaches the sink.
  std::string from_error;
  HttpResult<HttpResponse> missing = client.get_streaming(server.url("/missing.bin"), [&](std::string_view chunk) -> Status {
    from_error += chunk;
    return {};
  });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(from_error, "");

  // The sink stops the transfer with its own text.
  uint64_t seen = 0;
  HttpResult<HttpResponse> stopped = client.get_streaming(server.url("/endless.bin"), [&](std::string_view chunk) -> Status {
    seen += chunk.size();
    if (seen > 100'000) return fail("artifact.bin is larger than the manifest says");
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::sink);
  EXPECT_EQ(stopped.error().text, "artifact.bin is larger than the manifest says");
}

TEST(HttpClient, PostsJson) {
  FixtureServer server;
  server.serve("/api/login", "{\"ok\":true}", 200, {{"Content-Type", "application/json"}});
  HttpClientOptions options;
  options.user_agent = "vessmark-test/1";
  HttpClient client(options);
  HttpResult<HttpResponse> got = client.post_json(server.url("/api/login"), "{\"username\":\"a b\"}");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body, "{\"ok\":true}");
  std::optional<test::FixtureRequest> seen = server.last_request("/api/login");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->body, "{\"username\":\"a b\"}");
  EXPECT_EQ(seen->headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(seen->headers.find("User-Agent")->second, "vessmark-test/1");
}

TEST(HttpClient, ReusesConnectionsAndServesManyThreads) {
  FixtureServer server;
  server.serve("/a", "a");
  server.serve("/b", "b");
  HttpClient client = fast_client();
  ASSERT_TRUE(client.get(server.url("/a")));
  ASSERT_TRUE(client.get(server.url("/b")));
  // Both requests came over one connection.
  EXPECT_EQ(server.last_request("/a")->client_port, server.last_request("/b")->client_port);

  // Four threads share the client; the fixture server keeps only eight connections alive at once.
  TaskRuntime runtime(4, "vessmark-task", /*max_threads=*/4);
  std::vector<std::future<bool>> results;
  for (int i = 0; i < 32; ++i) {
    results.push_back(runtime.submit([&client, &server, i] {
      HttpResult<HttpResponse> got = client.get(server.url(i % 2 == 0 ? "/a" : "/b"));
      return got && got->body == (i % 2 == 0 ? "a" : "b");
    }));
  }
  for (auto& result : results) EXPECT_TRUE(result.get());
  EXPECT_EQ(server.request_count("/a") + server.request_count("/b"), 34u);
}

// A program the launcher starts from another thread while a request is out holds nothing of its
// connection: the socket is close-on-exec from its birth. Here the request waits in the queue of a
// listener that never answers while this process's descriptors are looked at.
TEST(HttpClient, ItsConnectionIsCloseOnExec) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  HttpClient client = fast_client();
  auto request = std::async(std::launch::async, [&] { return client.get("http://127.0.0.1:" + std::to_string(port) + "/"); });
  // The client's end: a socket whose peer is the listener's port.
  int found = -1;
  int flags = -1;
  for (int look = 0; look < 10'000 && found < 0; ++look) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
      const int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_in peer{};
      socklen_t peer_size = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 && peer.sin_family == AF_INET &&
          ntohs(peer.sin_port) == port) {
        found = fd;
        flags = ::fcntl(fd, F_GETFD);
        break;
      }
    }
    if (found < 0) ::usleep(1000);
  }
  // Closing the listener resets the connection waiting in its queue: the request ends.
  ::close(listener);
  EXPECT_FALSE(request.get());
  ASSERT_GE(found, 0) << "the client's socket never showed";
  EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0);
}

}  // namespace
}  // namespace vessmark
