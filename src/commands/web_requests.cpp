// The remote services' JSON GET, and the two commands that pass a document through unchanged.
#include "commands/web_requests.hpp"

#include "app/app_state.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace vessmark {

HttpClientOptions api_http_options() {
  HttpClientOptions options;
  options.request_timeout = api_request_limit;
  return options;
}

std::string join_base_address(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

Result<nlohmann::json> get_json(const std::string& address, std::string_view label, const HttpClientOptions& options) {
  // A client per request: nothing (connections, cookies) carries over from one request to the next.
  HttpClient client(options);
  auto response = client.get(address);
  if (!response) {
    const HttpError& error = response.error();
    // Once the answer's head has arrived the service was reached; what failed is its body.
    if (error.answered) return fail(error.text);
    return fail(std::string(label) + " unreachable: " + error.text);
  }
  if (!response->ok()) return fail(std::string(label) + " answered " + status_text(response->status));
  json::Reader reader(response->body);
  auto document = reader.read_value();
  if (document) {
    if (auto end = reader.finish(); !end) document = std::unexpected(end.error());
  }
  if (!document) return fail("error decoding response body: " + document.error().text());
  return std::move(*document);
}

namespace {

Result<std::string> fetch_document(std::string base, std::string_view path, std::string_view label,
                                   const HttpClientOptions& options) {
  auto document = get_json(join_base_address(base, path), label, options);
  if (!document) return fail(document.error());
  return json::write_compact(*document);
}

}  // namespace

Result<std::string> fetch_status(AppState& state, const HttpClientOptions& options) {
  std::string base = state.config.with([](const LauncherConfig& config) { return config.site_url; });
  return fetch_document(std::move(base), "/api/status", "the website", options);
}

Result<std::string> fetch_news(AppState& state, const HttpClientOptions& options) {
  std::string base = state.config.with([](const LauncherConfig& config) { return config.worlds_url; });
  return fetch_document(std::move(base), "/api/news?page=0", "news", options);
}

}  // namespace vessmark
