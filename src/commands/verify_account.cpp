#include "commands/verify_account.hpp"

#include <chrono>

#include "core/http_client.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace vessmark {
namespace {

// The commands' request client: a fresh client per request with a 5-second limit on the whole
// request and the client's defaults for everything else.
HttpClientOptions api_client_options() {
  HttpClientOptions options;
  options.request_timeout = std::chrono::seconds(5);
  options.connect_timeout = std::chrono::milliseconds(0);
  return options;
}

// Every trailing "/" of the base goes, then the fixed path is appended as it is.
std::string join_base(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

// One JSON value and nothing after it, or the reader's description.
Result<nlohmann::json> parse_json_body(std::string_view body) {
  json::Reader reader(body);
  auto value = reader.read_value();
  if (!value) return fail("the answer is not JSON: " + value.error().text());
  if (auto end = reader.finish(); !end) return fail("the answer is not JSON: " + end.error().text());
  return std::move(*value);
}

bool is_rejection(std::uint16_t status) { return status == 400 || status == 401 || status == 403 || status == 404; }

}  // namespace

Result<bool> verify_account(const std::string& site_url, const std::string& username, const std::string& password) {
  HttpClient client(api_client_options());
  json::Free body = json::Free::object();
  body["password"] = password;
  body["username"] = username;

  auto response = client.post_json(join_base(site_url, "/api/login"), json::write_compact(body));
  if (!response) {
    const HttpError& error = response.error();
    if (!error.answered) return fail("the website is unreachable: " + error.text);
    // The answer arrived but its body did not (the client never reads the body of another status).
    return fail(error.text);
  }

  const std::uint16_t status = response->status;
  if (response->ok()) {
    auto document = parse_json_body(response->body);
    if (!document) return fail(document.error());
    if (!document->is_object()) return false;
    auto success = document->find("success");
    return success != document->end() && success->is_boolean() && success->get<bool>();
  }
  if (is_rejection(status)) return false;
  return fail("the website answered " + std::to_string(status));
}

}  // namespace vessmark
