#include "static_server/http_wire.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <boost/beast/http/status.hpp>

#include "platform/sockets.hpp"

namespace vessmark {

namespace http = boost::beast::http;

namespace {

// Bodies shorter than this go out with their length, longer ones in chunks.
constexpr std::size_t chunked_from = 32'768;

// An HTTP date, made once per second per thread.
const std::string& http_date() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second || cached.empty()) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    std::size_t length = std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    cached.assign(text, length);
    cached_second = now;
  }
  return cached;
}

bool has_no_body(std::uint16_t status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

void append_number(std::string& out, std::size_t number) {
  char digits[24];
  out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof(digits), number).ptr - digits));
}

}  // namespace

Wire serialize(ServerResponse response, unsigned version, bool head_request, bool close) {
  Wire wire;
  std::string& out = wire.head;
  out.reserve(256);
  out += "HTTP/1.1 ";
  append_number(out, response.status);
  out += ' ';
  out += std::string_view(http::obsolete_reason(http::int_to_status(response.status)));
  out += "\r\n";
  for (const auto& header : response.headers) {
    out += header.name;
    out += ": ";
    out += header.value;
    out += "\r\n";
  }
  out += "Server: vessmark\r\nDate: ";
  out += http_date();
  out += "\r\n";
  if (!has_no_body(response.status) && response.file) {
    // A file goes out with its length: the size it had when it was opened.
    out += "Content-Length: ";
    append_number(out, static_cast<std::size_t>(response.file->size));
    out += "\r\n";
    if (close) out += "Connection: close\r\n";
    if (!close && version < 11) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!head_request) {
      wire.file_size = response.file->size;
      wire.file = std::move(response.file);
    }
  } else if (!has_no_body(response.status)) {
    // HTTP/1.0 clients know no chunks; a HEAD answer tells the length of what GET would send.
    bool chunked = !head_request && version >= 11 && response.body.size() >= chunked_from;
    if (chunked) {
      char size[32];
      int length = std::snprintf(size, sizeof(size), "%zx", response.body.size());
      out += "Transfer-Encoding: chunked\r\n";
      if (close) out += "Connection: close\r\n";
      out += "\r\n";
      out.append(size, static_cast<std::size_t>(length));
      out += "\r\n";
      wire.tail = "\r\n0\r\n\r\n";
    } else {
      out += "Content-Length: ";
      append_number(out, response.body.size());
      out += "\r\n";
      if (close) out += "Connection: close\r\n";
      if (!close && version < 11) out += "Connection: keep-alive\r\n";
      out += "\r\n";
    }
    if (!head_request) wire.body = std::move(response.body);
  } else {
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
  }
  return wire;
}

std::array<std::span<const char>, 3> Wire::rest() const {
  std::array<std::span<const char>, 3> parts{std::span<const char>(head), std::span<const char>(body),
                                             std::span<const char>(tail)};
  std::size_t skip = sent;
  for (auto& part : parts) {
    const std::size_t take = std::min(skip, part.size());
    part = part.subspan(take);
    skip -= take;
  }
  return parts;
}

std::string bad_request_answer() {
  return "HTTP/1.1 400 Bad Request\r\nServer: vessmark\r\nDate: " + http_date() +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Sends what the socket takes now, without waiting; `progress` tells whether anything went out.
// The socket is non-blocking, so the send never waits for the client. A file goes through a
// small buffer rather than sendfile, which takes no flags: a socket shut down under it (a reader
// timed out mid-file) would raise SIGPIPE. Its first piece shares the send with the head. What
// the socket did not take is read again next time, so nothing is kept between sends.
Push push(int socket, Wire& wire, bool& progress) {
  std::array<char, 65536> piece;
  for (;;) {
    std::array<std::span<const char>, 4> pieces;
    std::size_t count = 0;
    for (const auto& part : wire.rest()) {
      if (part.size() == 0) continue;
      pieces[count++] = {static_cast<const char*>(part.data()), part.size()};
    }
    const std::size_t unsent = wire.size() - wire.sent;
    std::size_t read = 0;
    if (wire.file_sent < wire.file_size) {
      const std::uint64_t left = wire.file_size - wire.file_sent;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      const ssize_t got = ::pread(wire.file->file.get(), piece.data(), want, static_cast<off_t>(wire.file_sent));
      if (got < 0 && errno == EINTR) continue;
      // A read error, or the file shrank after its length went out: the answer cannot be completed.
      if (got <= 0) return Push::failed;
      read = static_cast<std::size_t>(got);
      pieces[count++] = {piece.data(), read};
    }
    if (count == 0) break;
    // More of the file to follow: it may share a packet with what goes now.
    const bool more = wire.file_sent + read < wire.file_size;
    const auto n = send_pieces(socket, std::span(pieces).first(count), more);
    if (!n) {
      const bool blocked = n.error() == std::errc::operation_would_block ||
                           n.error() == std::errc::resource_unavailable_try_again;
      return blocked ? Push::blocked : Push::failed;
    }
    const std::size_t sent = *n;
    wire.sent += std::min(sent, unsent);
    if (sent > unsent) wire.file_sent += sent - unsent;
    progress = true;
  }
  wire.file.reset();
  return Push::done;
}

}  // namespace vessmark
