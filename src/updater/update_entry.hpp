#pragma once
// The one way into an update or repair of a channel: a local build answers at once, one run per
// channel goes at a time, and a failed run is reported as the phase "error".
#include <string>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "updater/client_channel.hpp"
#include "updater/update_flow.hpp"

namespace vessmark {

inline constexpr const char* local_build_text = "using the local client build (KVO_CLIENT_DIST or dev)";

// `address` is trimmed and not empty. Answers the last record with `channel` filled, or the
// failure's text. A task's thread (blocks for the whole run).
Result<ClientProgress> run_client_update(ClientChannel& channel, const std::string& address, bool repair,
                                         const HttpClientOptions& http_options = update_http_options());

}  // namespace vessmark
