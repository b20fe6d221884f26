#pragma once
// The HTTP client of every Plugin Hub request and the size-capped GET that fetches the index, its
// signature and each plugin file.
//
// Any thread; each call blocks its thread until the request ends.
#include <cstdint>
#include <memory>
#include <string>

#include "core/http_client.hpp"
#include "core/result.hpp"

namespace vessmark {

inline constexpr std::uint64_t hub_index_cap = 1'048'576;
inline constexpr std::uint64_t hub_signature_cap = 4'096;

// The client's defaults with 20 seconds per whole request and 5 seconds to connect.
HttpClientOptions hub_http_client_options();

// A client for Plugin Hub requests; tests pass options with a loopback_hosts seam.
Result<std::unique_ptr<HttpClient>> build_hub_http_client(const HttpClientOptions& options = hub_http_client_options());

// The whole body of a 2xx answer of at most `cap` bytes, with the address it was served from.
// Errors: "{address}: {client's text}", "{address} answered {status}", "{address} is too large".
// The transfer stops as soon as the body passes the cap, so an oversized body is never read whole.
Result<HttpResponse> hub_http_get(HttpClient& client, const std::string& address, std::uint64_t cap);

}  // namespace vessmark
