// Raw requests against a running local server: the Host check, the request target, the token
// check, the route table, the static files and the answer forms, with exact statuses and bodies.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "static_server/server_fixture.hpp"
#include "updater/installed_record.hpp"

namespace vessmark::test {
namespace {

// Content-Type expected on every answer from the bridge routes: the token check, the route table,
// the session route and the size cap.
constexpr const char* json_type = "application/json";
// Content-Type of the Host-check and missing-file answers; it differs from a served .txt file's
// type only in the case of "UTF-8", and the Cache-Control check in the case loop relies on that
// exact string to tell the two apart.
constexpr const char* plain_type = "text/plain; charset=UTF-8";

// Lays out a served folder with one file for each content-type and path case the tests below
// request, plus a file outside that folder, then starts the live server on it.
class RequestPipelineTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // Index page whose 13-byte body is checked for its length in SendsFilesWithTheirLength.
    write_text(dist / "index.html", "<h1>live</h1>");
    // Upper-case extension, so the case rows check that the type lookup lower-cases it and still
    // gives text/javascript.
    write_text(dist / "assets" / "app.JS", "console.log(1)");
    write_text(dist / "page.htm", "htm");
    write_text(dist / "font.woff2", "woff");
    // A name ending in a dot has an empty extension and is served as application/octet-stream.
    write_text(dist / "name.", "dot");
    write_text(dist / "launcher.json", "{\"settings\":true}");
    // 40,000 bytes, so a larger file is also checked to be sent with Content-Length rather than
    // chunked.
    write_text(dist / "big.bin", std::string(40'000, 'b'));
    write_text(dist / "empty.txt", "");
    // A UTF-8 name, requested both percent-encoded and as raw bytes; both must reach the same
    // file.
    write_text(dist / "caf\xc3\xa9.txt", "cafe");
    // secret.txt sits in root, outside dist, so no request path may reach it.
    write_text(root / "secret.txt", "secret");
    // link.txt lies inside dist but points at the outside file; the case table expects 404 for it,
    // so a link leading out of the served folder is not followed.
    fs::create_symlink(root / "secret.txt", dist / "link.txt");
    port = start_live();
  }
  // Set by SetUp to the live server's bound port; 0 until then.
  std::uint16_t port = 0;
};

// One row of the raw-request table: the bytes sent and the exact status, Content-Type and body
// expected back.
struct Case {
  const char* name;
  std::string request;  // "{port}" is replaced by the bound port
  int status;
  std::string content_type;
  std::string body;
  // Set only for HEAD rows, so parse_response expects headers but no body.
  bool head = false;
};

std::string with_port(std::string text, std::uint16_t port) {
  for (std::size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, std::to_string(port));
  return text;
}

TEST_F(RequestPipelineTest, AnswersRawRequestsExactly) {
  // Every row asks the server to close after its one answer; the host uses the real port, since
  // the Host check expects the bound one.
  const std::string host = "Host: 127.0.0.1:{port}\r\nConnection: close\r\n";
  const std::string token = "x-kvo-launcher: " + bridge->token + "\r\n";
  // Upper-cased copy of the token: header names match in any case, but the value must match
  // exactly, so this one is refused with 403.
  std::string upper_token = bridge->token;
  for (char& c : upper_token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Exact body of /launcher.json before any revision is installed, hence "revision":null. It is
  // compared as a whole string, so key order and spacing matter.
  const std::string descriptor =
      "{\"channel\":\"live\",\"features\":{\"events\":true,\"loginBridge\":true,\"logs\":true,"
      "\"notifications\":true,\"pluginHub\":true,\"plugins\":true,\"screenshots\":true,\"switchWorld\":true},"
      "\"launcherVersion\":\"1.2.3-beta.1\",\"revision\":null,\"version\":2}";
  const std::string html = "text/html; charset=utf-8";
  // Among these rows: only the first Host header is checked, while any one matching token header
  // is enough. An encoded %2F is decoded into a route separator, but an encoded %3F stays part of
  // the path. Files answer POST as well as GET, and the descriptor answers only GET.
  const std::vector<Case> cases = {
      {"root", "GET / HTTP/1.1\r\n" + host + "\r\n", 200, html, "<h1>live</h1>"},
      {"root with query", "GET /?ticket=abc HTTP/1.1\r\n" + host + "\r\n", 200, html, "<h1>live</h1>"},
      {"fragment cut", "GET /index.html#top HTTP/1.1\r\n" + host + "\r\n", 200, html, "<h1>live</h1>"},
      {"folder", "GET /assets/ HTTP/1.1\r\n" + host + "\r\n", 404, plain_type, "not found"},
      {"encoded dot-dot", "GET /%2e%2e/secret.txt HTTP/1.1\r\n" + host + "\r\n", 404, plain_type, "not found"},
      {"encoded slashes", "GET /assets/..%2F..%2Fsecret.txt HTTP/1.1\r\n" + host + "\r\n", 404, plain_type,
       "not found"},
      {"link out of the folder", "GET /link.txt HTTP/1.1\r\n" + host + "\r\n", 404, plain_type, "not found"},
      {"encoded NUL", "GET /index.html%00.png HTTP/1.1\r\n" + host + "\r\n", 404, plain_type, "not found"},
      {"missing file", "GET /nothing.js HTTP/1.1\r\n" + host + "\r\n", 404, plain_type, "not found"},
      {"empty file", "GET /empty.txt HTTP/1.1\r\n" + host + "\r\n", 200, "text/plain; charset=utf-8", ""},
      {"encoded UTF-8 name", "GET /caf%C3%A9.txt HTTP/1.1\r\n" + host + "\r\n", 200, "text/plain; charset=utf-8",
       "cafe"},
      {"raw UTF-8 name", "GET /caf\xc3\xa9.txt HTTP/1.1\r\n" + host + "\r\n", 200, "text/plain; charset=utf-8",
       "cafe"},
      {"upper-case extension", "GET /assets/app.JS HTTP/1.1\r\n" + host + "\r\n", 200, "text/javascript",
       "console.log(1)"},
      {"htm", "GET /page.htm HTTP/1.1\r\n" + host + "\r\n", 200, "application/octet-stream", "htm"},
      {"woff2", "GET /font.woff2 HTTP/1.1\r\n" + host + "\r\n", 200, "application/octet-stream", "woff"},
      {"final dot", "GET /name. HTTP/1.1\r\n" + host + "\r\n", 200, "application/octet-stream", "dot"},
      {"descriptor", "GET /launcher.json HTTP/1.1\r\n" + host + "\r\n", 200, json_type, descriptor},
      {"descriptor after slashes", "GET //launcher.json HTTP/1.1\r\n" + host + "\r\n", 200, json_type, descriptor},
      {"upper-case host", "GET /launcher.json HTTP/1.1\r\nHost: LOCALHOST:{port}\r\nConnection: close\r\n\r\n", 200,
       json_type, descriptor},
      {"host without port", "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 421, plain_type,
       "wrong host"},
      {"other port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n", 421, plain_type,
       "wrong host"},
      {"longer port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}0\r\nConnection: close\r\n\r\n", 421, plain_type,
       "wrong host"},
      {"other separator", "GET / HTTP/1.1\r\nHost: localhost;{port}\r\nConnection: close\r\n\r\n", 421, plain_type,
       "wrong host"},
      {"no host", "GET /launcher.json HTTP/1.1\r\nConnection: close\r\n\r\n", 421, plain_type, "wrong host"},
      {"only the first host counts",
       "GET / HTTP/1.1\r\nHost: evil:1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n", 421, plain_type,
       "wrong host"},
      {"encoded route separator", "GET /launcher%2Fsession?ticket=abc HTTP/1.1\r\n" + host + "\r\n", 403, json_type,
       "{\"error\":\"unknown ticket\"}"},
      {"encoded query mark", "GET /launcher/session%3Fticket=abc HTTP/1.1\r\n" + host + "\r\n", 404, json_type,
       "{\"error\":\"not found\"}"},
      {"session with final slash", "GET /launcher/session/?ticket=abc HTTP/1.1\r\n" + host + "\r\n", 404, json_type,
       "{\"error\":\"not found\"}"},
      {"no route", "GET /launcher/nothing HTTP/1.1\r\n" + host + "\r\n", 404, json_type, "{\"error\":\"not found\"}"},
      {"post without token", "POST /launcher/nothing HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 403,
       json_type, "{\"error\":\"missing or wrong launcher token\"}"},
      {"post with token", "POST /launcher/nothing HTTP/1.1\r\n" + host + token + "Content-Length: 0\r\n\r\n", 404,
       json_type, "{\"error\":\"not found\"}"},
      {"token header in capitals",
       "POST /launcher/nothing HTTP/1.1\r\n" + host + "X-KVO-LAUNCHER: " + bridge->token +
           "\r\nContent-Length: 0\r\n\r\n",
       404, json_type, "{\"error\":\"not found\"}"},
      {"token value in capitals",
       "POST /launcher/nothing HTTP/1.1\r\n" + host + "x-kvo-launcher: " + upper_token +
           "\r\nContent-Length: 0\r\n\r\n",
       403, json_type, "{\"error\":\"missing or wrong launcher token\"}"},
      {"second token header good",
       "POST /launcher/nothing HTTP/1.1\r\n" + host + "x-kvo-launcher: nope\r\n" + token + "Content-Length: 0\r\n\r\n",
       404, json_type, "{\"error\":\"not found\"}"},
      {"full plugin list without token", "GET /launcher/plugins/all HTTP/1.1\r\n" + host + "\r\n", 403, json_type,
       "{\"error\":\"missing or wrong launcher token\"}"},
      {"put on the descriptor", "PUT /launcher.json HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 404, json_type,
       "{\"error\":\"not found\"}"},
      {"head on the descriptor", "HEAD /launcher.json HTTP/1.1\r\n" + host + "\r\n", 404, json_type, "", true},
      {"post on a file", "POST /index.html HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", 200, html,
       "<h1>live</h1>"},
      {"head on a file", "HEAD /index.html HTTP/1.1\r\n" + host + "\r\n", 200, html, "", true},
      {"declared length over the cap",
       "POST /launcher/log HTTP/1.1\r\n" + host + token + "Content-Length: 300000\r\n\r\n", 413, json_type,
       "{\"error\":\"too large\"}"},
  };
  for (const Case& c : cases) {
    // Names the failing row in gtest's output, since every row runs in this one test.
    SCOPED_TRACE(c.name);
    // c.head stops the parser waiting for a body after a HEAD answer.
    RawResponse response = parse_response(raw_exchange(port, with_port(c.request, port)), c.head);
    EXPECT_EQ(response.status, c.status);
    // A missing header reads as "", so rows that expect no Content-Type compare equal.
    EXPECT_EQ(response.header("Content-Type").value_or(""), c.content_type);
    EXPECT_EQ(response.body, c.body);
    EXPECT_TRUE(response.header("Date").has_value());
    EXPECT_TRUE(response.header("Server").has_value());
    // Files and bridge answers say no-store; the plain-text answers carry no cache header.
    EXPECT_EQ(response.header("Cache-Control").value_or(""), c.content_type == plain_type ? "" : "no-store");
  }
}

TEST_F(RequestPipelineTest, AnswersAMalformedRequestWith400AndCloses) {
  // Not even a request line, so the server answers 400 and closes instead of waiting for more.
  RawResponse response = parse_response(raw_exchange(port, "NOT A REQUEST AT ALL\r\n\r\n"));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.header("Connection"), "close");
  EXPECT_TRUE(response.header("Date").has_value());
}

TEST_F(RequestPipelineTest, SendsFilesWithTheirLength) {
  RawResponse small = request(port, "GET", "/index.html");
  // 13 is the byte length of "<h1>live</h1>".
  EXPECT_EQ(small.header("Content-Length"), "13");
  EXPECT_FALSE(small.chunked);
  RawResponse big = request(port, "GET", "/big.bin");
  EXPECT_FALSE(big.chunked);
  EXPECT_EQ(big.header("Content-Length"), "40000");
  EXPECT_EQ(big.body, std::string(40'000, 'b'));
  RawResponse head = request(port, "HEAD", "/index.html");
  // A HEAD answer still states the length of the body it leaves out.
  EXPECT_EQ(head.header("Content-Length"), "13");
}

TEST_F(RequestPipelineTest, CapsBodiesAtTheRouteLimit) {
  // A valid batch of exactly the cap is read; one byte more is refused.
  auto batch_of = [](std::size_t size) {
    std::string head = "{\"lines\":[{\"level\":\"a\",\"message\":\"";
    std::string tail = "\"}]}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  // 262,144 bytes is 256 KiB, the log route's cap, and a body of exactly that size is accepted.
  RawResponse exact = post(port, "/launcher/log", batch_of(262'144));
  EXPECT_EQ(exact.status, 200);
  EXPECT_EQ(exact.body, "{\"ok\":true}");
  RawResponse over = post(port, "/launcher/log", batch_of(262'145));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "{\"error\":\"too large\"}");

  // A chunked body that goes past the cap is refused too.
  std::string chunked = "POST /launcher/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nx-kvo-launcher: " + bridge->token +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each piece is 65,536 bytes, which is 10000 in hex, the size line written before it.
  std::string piece(65'536, ' ');
  // Five chunks make 327,680 bytes, past the 262,144 cap, so the server refuses without needing
  // the whole body.
  for (int i = 0; i < 5; ++i) chunked += "10000\r\n" + piece + "\r\n";
  // The zero-size chunk and blank line end the chunked body.
  chunked += "0\r\n\r\n";
  RawResponse too_long = parse_response(raw_exchange(port, chunked));
  EXPECT_EQ(too_long.status, 413);
  EXPECT_EQ(too_long.body, "{\"error\":\"too large\"}");
}

TEST_F(RequestPipelineTest, KeepsTheConnectionInStepAfterAnUnreadBody) {
  RawConnection connection(port);
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A GET with a body that no route reads, then a second request on the same connection.
  connection.send("GET /index.html HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello");
  // Sent before the first answer is read, so both requests sit in the socket together.
  connection.send("GET /launcher/nothing HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(connection.read_response().body, "<h1>live</h1>");
  EXPECT_EQ(connection.read_response().body, "{\"error\":\"not found\"}");

  // A declared body that is never read: the answer comes, then the connection closes, so the
  // unread bytes are never taken for a request.
  connection.send("POST /launcher/log HTTP/1.1\r\n" + host + "x-kvo-launcher: " + bridge->token +
                  "\r\nContent-Length: 300000\r\n\r\n");
  EXPECT_EQ(connection.read_response().status, 413);
  // Closing is what stops the missing body's bytes from being read as a next request.
  EXPECT_TRUE(connection.closed_by_peer());
}

TEST_F(RequestPipelineTest, DescriptorNamesTheInstalledRevisionOnceServed) {
  // The revision folder gets a manifest and its own index page, then the installed record names r2
  // and live->current is pointed at it; both the descriptor and the root page must follow that
  // switch.
  fs::path revision = root / "client" / "r2";
  write_text(revision / ".manifest.json", "{}");
  write_text(revision / "index.html", "<h1>r2</h1>");
  ASSERT_TRUE(write_installed_record(root / "client", Installed{"r2", std::nullopt, 0}));
  live->current->set(revision);
  RawResponse descriptor = request(port, "GET", "/launcher.json");
  EXPECT_NE(descriptor.body.find("\"revision\":\"r2\""), std::string::npos) << descriptor.body;
  EXPECT_EQ(request(port, "GET", "/").body, "<h1>r2</h1>");
}

TEST_F(RequestPipelineTest, FallsBackToAnEphemeralPortWhenTheOwnIsTaken) {
  // Hold a port with a plain listening socket.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays zero, so bind lets the system pick a free loopback port, which getsockname then
  // reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t size = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  std::uint16_t taken = ntohs(address.sin_port);

  ::testing::internal::CaptureStderr();
  auto server = StaticServer::start(beta->current, taken, bridge, "beta");
  std::string printed = ::testing::internal::GetCapturedStderr();
  ::close(holder);
  ASSERT_TRUE(server) << server.error();
  std::uint16_t bound = (*server)->port();
  EXPECT_NE(bound, taken);
  // The message carries the system's own error text for the failed bind.
  EXPECT_EQ(printed, "client port " + std::to_string(taken) +
                         " is taken (Address already in use (os error 98)); serving on an ephemeral port, so the "
                         "game's saved settings won't carry over this run\n");
  // A Host naming the requested port rather than the bound one fails the Host check with 421.
  std::string old_host = "GET /launcher.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(taken) +
                         "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(parse_response(raw_exchange(bound, old_host)).status, 421);
  RawResponse descriptor = request(bound, "GET", "/launcher.json");
  // The channel passed to start shows up in the descriptor.
  EXPECT_NE(descriptor.body.find("\"channel\":\"beta\""), std::string::npos);
}

TEST_F(RequestPipelineTest, SlowClientsHoldNoWorkerAndRunOutOfTime) {
  HttpServerOptions options;
  // Short enough that the stalled ones end well before the raw client's 10 s. The whole request is
  // in its socket before the server takes any connection, so only the stalled ones can meet it,
  // however slow the machine is to send it.
  options.request_time_limit = std::chrono::seconds(2);
  // Port 0 lets the system choose any free port for this second server.
  auto server = StaticServer::start(beta->current, 0, bridge, "beta", options);
  ASSERT_TRUE(server) << server.error();
  std::uint16_t slow_port = (*server)->port();
  // More stalled half-requests than there are workers, then a whole one that must be answered.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  std::unique_ptr<RawConnection> whole;
  // With accepting paused, all seven connections wait in the listen queue, so the server takes
  // none of them before the whole request is fully written.
  ASSERT_TRUE((*server)->http()->pause_accepting());
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(slow_port));
    // Each request stops in the middle of its Host line, so its head never ends.
    stalled.back()->send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:");
  }
  whole = std::make_unique<RawConnection>(slow_port);
  whole->send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(slow_port) + "\r\n\r\n");
  ASSERT_TRUE((*server)->http()->resume_accepting());
  // The whole request is answered while the six stalled ones are still open, so those hold no
  // worker while they wait.
  EXPECT_EQ(whole->read_response().body, "<h1>live</h1>");
  // Each stalled connection is closed once its time is up (the raw client gives up after 10 s).
  for (auto& connection : stalled) EXPECT_TRUE(connection->closed_by_peer());
}

// The type comes from the lower-cased text after the last dot of the final path segment:
// "dir.js/a" and "Makefile" have none, and "a.jsonp" and "a." match no entry, so all of these get
// application/octet-stream.
TEST(ContentTypes, FollowTheLowerCasedExtension) {
  const std::pair<const char*, const char*> table[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.MJS", "text/javascript"}, {"a.css", "text/css"},
      {"a.json", "application/json"},         {"a.png", "image/png"},      {"a.Jpeg", "image/jpeg"},
      {"a.svg", "image/svg+xml"},             {"a.ico", "image/x-icon"},   {"a.wav", "audio/wav"},
      {"a.mp3", "audio/mpeg"},                {"a.ogg", "audio/ogg"},      {"a.txt", "text/plain; charset=utf-8"},
      {"a.wasm", "application/octet-stream"}, {"Makefile", "application/octet-stream"},
      {"a.HTML", "text/html; charset=utf-8"}, {"a.jsonp", "application/octet-stream"},
      {"a.", "application/octet-stream"},     {"dir.js/a", "application/octet-stream"},
  };
  for (const auto& [name, type] : table) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(RequestTargets, SplitDecodeAndLoseLeadingSlashes) {
  struct Split {
    const char* target;
    const char* path;
    const char* query;
  };
  // All leading slashes go, including percent-encoded ones; the fragment is dropped; the query
  // stays undecoded; malformed escapes such as "%zz" or a trailing "%4", and "+", are kept as they
  // are; a byte that is not valid UTF-8, raw or encoded, becomes U+FFFD, the bytes EF BF BD.
  const Split table[] = {
      {"/", "", ""},
      {"///a/b.js?x=1#top", "a/b.js", "x=1"},
      {"/a%2Fb?%41", "a/b", "%41"},
      {"/%2F%2Fa", "a", ""},
      {"/a+b%zz%4", "a+b%zz%4", ""},
      {"/caf\xc3\xa9", "caf\xc3\xa9", ""},
      {"/bad\xff", "bad\xef\xbf\xbd", ""},
      {"/bad%FF", "bad\xef\xbf\xbd", ""},
  };
  for (const auto& split : table) {
    RequestTarget target = split_request_target(split.target);
    EXPECT_EQ(target.path, split.path) << split.target;
    EXPECT_EQ(target.query, split.query) << split.target;
  }
}

}  // namespace
}  // namespace vessmark::test
