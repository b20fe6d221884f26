#pragma once
// What one worker does with one request: the Host check, the request target, the classification
// into static file or bridge route, the launcher-token check, the route table, the descriptor and
// the static files. Pure apart from the files it reads and the bridge state it changes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge_state.hpp"
#include "bridge/http_message.hpp"

namespace vessmark {

class ServedFolder;

struct WorkerContext {
  std::shared_ptr<BridgeState> bridge;
  std::string channel;  // "live" or "beta"
  std::shared_ptr<ServedFolder> served;
  std::uint16_t port = 0;  // the port the server really listens on
};

struct RequestTarget {
  std::string path;   // percent-decoded, lossy UTF-8, leading "/" removed
  std::string query;  // raw
};

// Any thread, for all of these.
RequestTarget split_request_target(std::string_view target);
// The answer to one request (a route error already turned into its JSON error object).
ServerResponse handle_request(const WorkerContext& context, const ServerRequest& request);
// What the server reads of the body before a worker takes the request: the route's cap, wanted,
// for a request that passed every check that needs no body and reaches a route reading one; else
// a small amount that is read and dropped; 0 for a body the route refuses unread. The server stops
// reading past the limit and closes the connection after the answer.
BodyRead body_read_limit(const WorkerContext& context, ServerRequest& head);
inline constexpr std::size_t drained_body_limit = 65'536;
// "text/html; charset=utf-8" and the rest, by the lower-cased extension; else octet-stream.
std::string_view content_type_for(std::string_view file_name);
// Byte comparison whose time does not depend on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vessmark
