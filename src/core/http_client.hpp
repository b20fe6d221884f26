#pragma once
// The launcher's HTTP client for remote services: GET (whole body or streamed to a sink) and a
// JSON POST, over libcurl. Defaults every caller relies on: http and https only (redirects too), at
// most 10 redirects in a row, "Accept: */*", TLS checked against the root certificates built into
// the binary (never the system store). Requests of one client reuse its connections.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

struct HttpClientOptions {
  // Whole request, from sending until the body has been read; zero means no limit.
  std::chrono::milliseconds request_timeout{30'000};
  // Establishing the connection (TCP and TLS); zero means libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  // Sent as User-Agent when not empty; no User-Agent header otherwise.
  std::string user_agent;
  // Test seam: these host names connect to 127.0.0.1 (the URL's port is kept), so a test can use
  // a name that is not loopback by itself and still never leave the machine.
  std::vector<std::string> loopback_hosts;
};

struct GetOptions {
  // The transfer stops as soon as the body passes this many bytes (an error of kind too_large);
  // a larger declared Content-Length is refused before any byte is read.
  std::optional<uint64_t> max_bytes;
};

enum class HttpErrorKind {
  invalid_url,         // not an absolute http(s) URL with a host; nothing was sent
  connect,             // name lookup, TCP connection or TLS handshake failed
  timeout,             // a time limit ran out
  too_many_redirects,  // more than 10 redirects in a row
  too_large,           // the body passed GetOptions::max_bytes
  sink,                // the streaming sink refused a chunk; `text` is its text
  other,               // anything else: a redirect to another scheme, a broken answer, ...
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::other;
  std::string text;  // readable, from libcurl's error buffer or ours
  // True when the final answer's status line and headers had arrived before the failure, so the
  // failure happened while its body was read (callers word the two cases differently). Only a
  // 2xx body is ever read, so such a failure always belongs to a 2xx answer.
  bool answered = false;
  uint16_t status = 0;  // the final answer's status when `answered`
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

struct HttpResponse {
  uint16_t status = 0;
  std::string effective_url;               // after redirects
  std::optional<uint64_t> content_length;  // as declared by the final answer
  std::string content_type;                // empty when none was sent
  std::string body;                        // empty for the streaming form
  bool ok() const { return status >= 200 && status <= 299; }
};

// Receives the body in pieces as they arrive; an error stops the transfer and becomes the
// request's error (kind sink) with this text.
using HttpChunkSink = std::function<Status(std::string_view chunk)>;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // All request functions: any thread, concurrently; each blocks its thread until the request ends.
  // A status outside 200-299 is not an error: check HttpResponse::ok(). Its body is never read:
  // the request ends as soon as the final status and headers are in (HttpResponse::body stays
  // empty), so a slow, huge or cut-off error page costs neither time nor memory.
  HttpResult<HttpResponse> get(const std::string& url, const GetOptions& options = {});
  // The body of a 2xx answer goes to `sink` instead of HttpResponse::body.
  HttpResult<HttpResponse> get_streaming(const std::string& url, const HttpChunkSink& sink,
                                         const GetOptions& options = {});
  // POST with "Content-Type: application/json" and `body` as it is.
  HttpResult<HttpResponse> post_json(const std::string& url, std::string_view body,
                                     const GetOptions& options = {});

 private:
  struct Pool;
  HttpResult<HttpResponse> perform(const std::string& url, const std::string* post_body,
                                   const HttpChunkSink* sink, const GetOptions& options);
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// "404 Not Found": the code, a space and its registered reason phrase, or "<unknown status code>"
// for a code without one. Any thread.
std::string status_text(uint16_t status);

}  // namespace vessmark
