#pragma once
// The Plugin Hub's index: its records, their reader, the entry check that every entry must pass
// before it is listed or installed, and the signed fetch.
//
// Any thread; the fetch blocks its thread for its two requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "core/json_reader.hpp"
#include "core/result.hpp"
#include "hub/hub_http.hpp"

namespace vessmark {

struct HubFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;  // hexadecimal, compared as written

  bool operator==(const HubFile&) const = default;
  static const json::RecordSpec<HubFile>& json_spec();
};

struct HubPlugin {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::vector<std::string> permissions;
  std::vector<HubFile> files;

  bool operator==(const HubPlugin&) const = default;
  static const json::RecordSpec<HubPlugin>& json_spec();
};

struct HubIndex {
  std::vector<HubPlugin> plugins;

  static const json::RecordSpec<HubIndex>& json_spec();
};

inline constexpr std::uint64_t hub_plugin_max_bytes = 4'194'304;
inline constexpr std::size_t hub_plugin_max_files = 64;

inline constexpr const char* hub_not_signed_text = "the Plugin Hub list is not signed (no index.json.sig)";

// The whole index text as one record, then only white space.
json::ReadResult<HubIndex> read_hub_index(std::string_view text);

// A hub file path that may be joined to a plugin folder and resolved against the hub's address:
// a safe relative path whose pieces do not begin with ".", without ":" (which could make the
// reference absolute and name another host) and without control characters.
bool is_safe_hub_file_path(std::string_view path);

// True when one of the files is "manifest.json" exactly.
bool has_manifest_file(const std::vector<HubFile>& files);

// Nothing when the entry passes, else the message of the first rule that fails.
std::optional<std::string> validate_hub_entry(const HubPlugin& entry);

// Fetches the index at `address` (taken as it is) and, when a public key is given, its signature
// at `address` + ".sig"; gives the entries that pass the entry check, in the index's order.
// Errors: "bad Plugin Hub address: {}", the client's build text, "the Plugin Hub is unreachable ({})",
// the not-signed text, "the Plugin Hub list is not trusted: {}", "bad Plugin Hub list: {}".
Result<std::vector<HubPlugin>> fetch_hub_index(const std::string& address, const std::optional<std::string>& public_key,
                                               const HttpClientOptions& client_options = hub_http_client_options());

}  // namespace vessmark
