/*
 * Builds the bridge's HTTP answers and route errors. JSON answers carry no-store, failing routes
 * answer with the JSON object holding "error" and the error's own status, and script answers
 * replace any Content-Type with their own and add a content security policy.
 */
#include "bridge/bridge_reply.hpp"

#include "core/ascii.hpp"
#include "core/os_error.hpp"

namespace vessmark {

// The declared length is checked before any read error, so an oversized upload gets 413 rather
// than 500. For example, with a cap of 1024 and a declared length of 2000, the answer is 413 even
// when body_error is set. A body the server cut short is also 413.
std::expected<std::string, RouteError> read_request_body_capped(const ServerRequest& request, std::size_t cap) {
  if (request.declared_length && *request.declared_length > cap) return std::unexpected(RouteError{413, too_large_text});
  if (request.body_error) return std::unexpected(RouteError{500, *request.body_error});
  if (request.body_cut || request.body.size() > cap) return std::unexpected(RouteError{413, too_large_text});
  return request.body;
}

std::optional<std::string_view> find_header(const ServerRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    // Names match without regard to ASCII case, and the first match wins. The view points into the
    // request and is valid only while the request lives.
    if (ascii_iequal(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

ServerResponse bridge_json_reply(const json::Free& value) {
  ServerResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  response.body = json::write_compact(value);
  return response;
}

ServerResponse bridge_script_reply(ServerResponse response, std::string_view content_type) {
  // Every earlier Content-Type is dropped first, so the answer ends with exactly one, the given
  // type.
  std::erase_if(response.headers, [](const HttpHeader& h) { return ascii_iequal(h.name, "Content-Type"); });
  response.headers.push_back({"Content-Type", std::string(content_type)});
  response.headers.push_back({"Content-Security-Policy", "default-src 'none'; script-src 'self'"});
  response.headers.push_back({"Cache-Control", "no-store"});
  return response;
}

ServerResponse bridge_error_reply(const RouteError& error) {
  ServerResponse response = bridge_json_reply(json::Free{{"error", error.text}});
  response.status = error.status;
  return response;
}

// Both overloads turn an I/O failure into status 500 with the system's text for it.
RouteError io_error_reply(const std::error_code& error) { return RouteError{500, os_error_text(error)}; }
RouteError io_error_reply(int error_number) { return RouteError{500, os_error_text(error_number)}; }

ServerResponse bridge_ok_reply() { return bridge_json_reply(json::Free{{"ok", true}}); }

ServerResponse plain_text_reply(std::uint16_t status, std::string_view text) {
  ServerResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=UTF-8"}};
  response.body = std::string(text);
  return response;
}

}  // namespace vessmark
