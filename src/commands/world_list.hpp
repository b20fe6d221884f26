#pragma once
// The launcher's world list: every usable entry of the API base's "/api/worlds" as a WorldEntry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/web_requests.hpp"
#include "core/result.hpp"

namespace vessmark {

inline constexpr const char* no_world_list_text = "worlds API returned no world list";

struct WorldEntry {
  std::int64_t id = 0;
  std::string name = "World";
  bool online = false;
  std::int64_t players = 0;
  std::optional<std::string> country;
  bool members = false;
  bool botting = false;
  bool maintenance = false;
  std::string channel = "live";  // "live" or "beta"
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> socket_url;   // present exactly when host and port came from it
  std::optional<std::string> website_url;  // an http(s) address with a host

  bool operator==(const WorldEntry&) const = default;
};

// One element of the answer's `worlds` array; nothing when it is not an object or yields no host
// and port (neither a usable `websocketURL` nor a recognised `clientURL` fragment). Any thread.
std::optional<WorldEntry> world_entry_from_api(const nlohmann::json& record);

// The thirteen keys in declared order, absent texts as null. Any thread.
nlohmann::ordered_json world_entry_to_json(const WorldEntry& entry);

// The list in the answer's order, or the error texts of get_json with the label "worlds API", or
// `no_world_list_text`. A task's thread (blocks for the request).
Result<std::vector<WorldEntry>> fetch_world_list(const std::string& base,
                                                 const HttpClientOptions& options = api_http_options());

struct AppState;

// The body of `fetch_worlds`: the list as a compact JSON array. A task's thread.
Result<std::string> fetch_worlds(AppState& state, const HttpClientOptions& options = api_http_options());

}  // namespace vessmark
