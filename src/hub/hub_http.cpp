/*
 * Builds the Plugin Hub client and turns every failed GET into a text that names the address,
 * whether the transfer failed, the body was too large or the status was not ok.
 */
#include "hub/hub_http.hpp"

namespace vessmark {

HttpClientOptions hub_http_client_options() {
  HttpClientOptions options;
  options.request_timeout = std::chrono::seconds(20);
  options.connect_timeout = std::chrono::seconds(5);
  return options;
}

Result<std::unique_ptr<HttpClient>> build_hub_http_client(const HttpClientOptions& options) {
  return std::make_unique<HttpClient>(options);
}

Result<HttpResponse> hub_http_get(HttpClient& client, const std::string& address, std::uint64_t cap) {
  auto response = client.get(address, GetOptions{cap});
  if (!response) {
    const HttpError& error = response.error();
    // A body over the cap gets its own text, and the client's message is dropped.
    if (error.kind == HttpErrorKind::too_large) return fail(address + " is too large");
    return fail(address + ": " + error.text);
  }
  // A response that arrived but is not ok still fails.
  if (!response->ok()) return fail(address + " answered " + status_text(response->status));
  return std::move(*response);
}

}  // namespace vessmark
