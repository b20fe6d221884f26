#pragma once
// The bridge's answers: compact JSON with sorted keys and no-store, the script headers, and the
// JSON error object every failing route answers with. Any thread.
#include <system_error>

#include "bridge/http_message.hpp"
#include "core/json_writer.hpp"

namespace vessmark {

inline constexpr const char* not_found_text = "not found";
inline constexpr const char* too_large_text = "too large";

ServerResponse bridge_json_reply(const json::Free& value);
ServerResponse bridge_script_reply(ServerResponse response, std::string_view content_type);
ServerResponse bridge_error_reply(const RouteError& error);
RouteError io_error_reply(const std::error_code& error);
RouteError io_error_reply(int error_number);
// {"ok":true}
ServerResponse bridge_ok_reply();
// A plain-text answer: one Content-Type header "text/plain; charset=UTF-8".
ServerResponse plain_text_reply(std::uint16_t status, std::string_view text);

}  // namespace vessmark
