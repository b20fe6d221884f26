#pragma once
// A request as the local server hands it to the bridge, and the answer the bridge gives back.
// The server reads a request's body before a worker takes it, up to the limit its route allows
// plus one byte, so a handler only checks what was read against its cap.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.hpp"

namespace vessmark {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct ServerRequest {
  std::string method;                    // "GET", "POST", "HEAD", ...
  std::string target;                    // exactly as received
  std::vector<HttpHeader> headers;       // in received order
  std::optional<std::uint64_t> declared_length;  // from Content-Length
  std::string body;                      // what the server read of the body
  bool body_cut = false;                 // the body went on past what the server read
  std::optional<std::string> body_error; // reading the body failed
  // A place among the screenshots received and written at once, taken by the server when the
  // head arrives, before the body is read; `admission_refused` when every place was taken.
  std::shared_ptr<void> admission;
  bool admission_refused = false;
};

// What the server reads of a request's body before a worker takes the request.
struct BodyRead {
  // Bytes read at most; past them the server stops reading and closes the connection after the
  // answer. 0: nothing is read.
  std::size_t limit = 0;
  // The request passed every check that needs no body, and its route reads the body. Only then is
  // a client that waits for "100 Continue" invited to send it; any other such client gets its
  // answer at once, without its body being read.
  bool wanted = false;
};

struct ServerResponse {
  std::uint16_t status = 200;
  std::vector<HttpHeader> headers;  // in the order they are written
  std::string body;
  // When set, the body is this file's first `size` bytes instead of `body`. The server sends it
  // from the file in pieces as the client takes them, so no answer holds a whole file in memory.
  std::shared_ptr<RegularFile> file;
  bool operator==(const ServerResponse&) const = default;
};

struct RouteError {
  std::uint16_t status = 500;
  std::string text;
  bool operator==(const RouteError&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const RouteError& error) {
    return out << error.status << " " << error.text;
  }
};

using RouteResult = std::expected<ServerResponse, RouteError>;

inline constexpr std::size_t small_body_cap = 262'144;        // 256 KiB: JSON bodies
inline constexpr std::size_t screenshot_body_cap = 33'554'432;  // 32 MiB: a PNG

// The whole body, or 413 "too large" (declared or read longer than `cap`; a body of exactly
// `cap` bytes is fine), or 500 with the read error's text. Any thread.
std::expected<std::string, RouteError> read_request_body_capped(const ServerRequest& request, std::size_t cap);

// The value of the first header named `name` in any ASCII letter case. Any thread.
std::optional<std::string_view> find_header(const ServerRequest& request, std::string_view name);

}  // namespace vessmark
