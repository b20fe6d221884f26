#pragma once
// What every request of the commands to the game's remote services shares: a client of its own
// with a 5-second limit per request, the rule that joins a base address from the settings with a
// fixed path, and the JSON GET whose error texts name the service that was asked.
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"
#include "core/result.hpp"

namespace vessmark {

inline constexpr std::chrono::milliseconds api_request_limit{5'000};

// The settings of every request client of the commands: the defaults plus the total limit of
// `api_request_limit` per request. Any thread.
HttpClientOptions api_http_options();

// `base` without any trailing "/", then `path` (which starts with "/"). Nothing else is trimmed,
// white space included. Any thread.
std::string join_base_address(std::string_view base, std::string_view path);

// GETs one JSON document (any JSON value). Failures before an answer: "{label} unreachable: {}";
// a status outside 200-299: "{label} answered {status}"; a body that cannot be read or is not
// JSON: the client's text alone. A task's thread (blocks for the request).
Result<nlohmann::json> get_json(const std::string& address, std::string_view label,
                                const HttpClientOptions& options = api_http_options());

struct AppState;

// The bodies of `fetch_status` (the website's "/api/status", label "the website") and
// `fetch_news` (the API base's "/api/news?page=0", label "news"): the document as compact JSON,
// objects with their keys in sorted order. A task's thread.
Result<std::string> fetch_status(AppState& state, const HttpClientOptions& options = api_http_options());
Result<std::string> fetch_news(AppState& state, const HttpClientOptions& options = api_http_options());

}  // namespace vessmark
