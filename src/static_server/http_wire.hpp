#pragma once
// The local server's answers on the wire: the head written from a status and headers (with the
// date, the server's name, the framing and whether the connection closes), and the sending of the
// head, the body and a file's bytes as far as a non-blocking socket takes them.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bridge/http_message.hpp"
#include "core/file_io.hpp"

namespace vessmark {

// One answer on the wire: the head, the body (not copied) and, for chunked framing, the tail; or
// the head and a file, whose bytes go from the file to the socket without being held whole.
struct Wire {
  std::string head;
  std::string body;
  std::string tail;
  std::size_t sent = 0;  // of head, body and tail
  std::shared_ptr<RegularFile> file;
  std::uint64_t file_sent = 0;
  std::uint64_t file_size = 0;  // as announced in the head

  std::size_t size() const { return head.size() + body.size() + tail.size(); }
  // All that went out so far.
  std::uint64_t progress() const { return sent + file_sent; }
  // The parts not yet sent.
  std::array<std::span<const char>, 3> rest() const;
};

// The answer to a request of HTTP/1.`version` (a HEAD request's without its body); `close`: the
// head says that the connection closes after it.
Wire serialize(ServerResponse response, unsigned version, bool head_request, bool close);

// The answer that refuses a request the server cannot read.
std::string bad_request_answer();

enum class Push { done, blocked, failed };
// Sends what the socket takes now, without waiting; `progress` tells whether anything went out.
Push push(int socket, Wire& wire, bool& progress);

}  // namespace vessmark
