/*
 * Turns the worlds API answer into WorldEntry values and writes them back out as ordered JSON.
 * fetch_world_list fetches the document, requires an object holding a "worlds" array, and keeps,
 * in order, each element that world_entry_from_api accepts. Host and port come from a ws or wss
 * websocketURL when it parses, otherwise from the clientURL fragment, while the website address
 * comes only from that fragment. Missing or mistyped fields fall back to defaults rather than
 * rejecting the record.
 */
#include "commands/world_list.hpp"

#include <charconv>

#include "app/app_state.hpp"
#include "commands/game_window.hpp"
#include "core/json_writer.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace vessmark {
namespace {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

std::int64_t read_integer(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  // Values the library holds as unsigned go to the branch below, so this branch reads only signed
  // ones.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  // A positive integer beyond the signed range, like a fraction, gives the default.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
  }
  return 0;
}

// Only a JSON true counts: the string "true", the number 1 or a missing key all give false.
bool read_flag(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> read_text(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The socket address of `websocketURL`: trimmed, parsed, scheme ws or wss, with a host.
struct SocketAddress {
  HostPort at;
  std::string url;
};

std::optional<SocketAddress> socket_address(const std::string& text) {
  auto url = Url::parse(trim_unicode_whitespace(text));
  if (!url || url->host().empty()) return std::nullopt;
  const bool secure = url->scheme() == "wss";
  if (!secure && url->scheme() != "ws") return std::nullopt;
  const std::uint16_t default_port = secure ? 443 : 80;
  SocketAddress address;
  address.at.host = url->host_is_ipv6() ? "[" + url->host() + "]" : url->host();
  address.at.port = url->port().value_or(default_port);
  // The standard's serialisation, user name and password included: the scheme's own port is not
  // written, an empty path is "/".
  address.url = url->text();
  return address;
}

// "+"? digits, 0 to 65535, leading zeros allowed; nothing else.
std::optional<std::uint16_t> fragment_port(std::string_view text) {
  // The bound is checked after each digit, so the value never exceeds 65535 before being rejected:
  // "+0080" gives 80, "65536" fails on its last digit, and "-1" or " 80" fail on a non-digit.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The fragment of `clientURL`: "flag,host,port[,website,...]".
struct ClientFragment {
  HostPort at;
  std::optional<std::string> website;
};

std::optional<ClientFragment> client_fragment(const std::string& text) {
  const auto hash = text.find('#');
  if (hash == std::string::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(text).substr(hash + 1);
  while (true) {
    const auto comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (parts.size() < 3) return std::nullopt;
  auto port = fragment_port(parts[2]);
  if (!port) return std::nullopt;
  ClientFragment fragment{{std::string(parts[1]), *port}, std::nullopt};
  if (parts.size() >= 4 && !parts[3].empty()) fragment.website = std::string(parts[3]);
  return fragment;
}

}  // namespace

std::optional<WorldEntry> world_entry_from_api(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  std::optional<SocketAddress> socket;
  if (auto text = read_text(record, "websocketURL")) socket = socket_address(*text);
  std::optional<ClientFragment> fragment;
  if (auto text = read_text(record, "clientURL")) fragment = client_fragment(*text);
  // When both are usable, the websocketURL's host and port are used and the fragment supplies only
  // the website.
  if (!socket && !fragment) return std::nullopt;

  WorldEntry entry;
  entry.id = read_integer(record, "id");
  if (auto name = read_text(record, "name")) entry.name = std::move(*name);
  entry.online = read_flag(record, "online");
  entry.players = read_integer(record, "players");
  entry.country = read_text(record, "country");
  entry.members = read_flag(record, "members");
  entry.botting = read_flag(record, "botting");
  entry.maintenance = read_flag(record, "maintenance");
  // Only the exact text "beta" keeps the beta channel; a missing, non-text or other value becomes
  // "live".
  entry.channel = read_text(record, "channel") == "beta" ? "beta" : "live";
  if (socket) {
    entry.host = socket->at.host;
    entry.port = socket->at.port;
    entry.socket_url = socket->url;
  } else {
    entry.host = fragment->at.host;
    entry.port = fragment->at.port;
  }
  // The website is taken from the fragment even when the host came from websocketURL, and only
  // when is_http_url accepts it.
  if (fragment && fragment->website && is_http_url(*fragment->website)) entry.website_url = fragment->website;
  return entry;
}

// ordered_json keeps insertion order, so the keys always appear in this sequence.
nlohmann::ordered_json world_entry_to_json(const WorldEntry& entry) {
  nlohmann::ordered_json out;
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["online"] = entry.online;
  out["players"] = entry.players;
  out["country"] = json::optional_value(entry.country);
  out["members"] = entry.members;
  out["botting"] = entry.botting;
  out["maintenance"] = entry.maintenance;
  out["channel"] = entry.channel;
  out["host"] = entry.host;
  out["port"] = entry.port;
  out["socketURL"] = json::optional_value(entry.socket_url);
  out["websiteURL"] = json::optional_value(entry.website_url);
  return out;
}

Result<std::vector<WorldEntry>> fetch_world_list(const std::string& base, const HttpClientOptions& options) {
  auto document = get_json(join_base_address(base, "/api/worlds"), "worlds API", options);
  if (!document) return fail(document.error());
  // A non-object document, or a missing or non-array "worlds", fails; records that are rejected
  // are skipped, so an array with none usable gives an empty list, not an error.
  if (!document->is_object()) return fail(no_world_list_text);
  auto worlds = document->find("worlds");
  if (worlds == document->end() || !worlds->is_array()) return fail(no_world_list_text);
  std::vector<WorldEntry> list;
  for (const auto& record : *worlds) {
    if (auto entry = world_entry_from_api(record)) list.push_back(std::move(*entry));
  }
  return list;
}

Result<std::string> fetch_worlds(AppState& state, const HttpClientOptions& options) {
  // The configuration is read once here, and its worlds_url is the base the list is fetched from.
  LauncherConfig config = state.config.get();
  auto list = fetch_world_list(config.worlds_url, options);
  if (!list) return fail(list.error());
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& entry : *list) array.push_back(world_entry_to_json(entry));
  return json::write_compact(array);
}

}  // namespace vessmark
