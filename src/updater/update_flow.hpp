#pragma once
// One update or repair run of a channel: fetch and trust the signed manifest, check it, and either
// find the channel current or install the revision. The entry (update_entry.hpp) wraps it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "updater/client_channel.hpp"
#include "updater/client_manifest.hpp"

namespace vessmark {

// A manifest larger than this is refused: it is a list of files, never anywhere near this big.
inline constexpr std::uint64_t manifest_size_cap = 16ull * 1024 * 1024;
// A signature file is a few hundred bytes.
inline constexpr std::uint64_t signature_size_cap = 64ull * 1024;

inline constexpr const char* manifest_not_signed_text =
    "the client manifest is not signed (no launcher-manifest.json.sig)";

// Time limits of a run: 30 seconds per request, 5 to connect.
HttpClientOptions update_http_options();

struct ManifestFetchFailure {
  enum class Kind {
    network,  // the manifest could not be had: the run answers "offline"
    fatal,    // it was had but cannot be trusted or read: the run fails
  };
  Kind kind = Kind::network;
  std::string text;
};

// Fetches the manifest at `address` and, with a key, its `.sig` beside the configured address.
// Any thread (blocks on the network).
std::expected<ClientManifest, ManifestFetchFailure> fetch_client_manifest(HttpClient& client,
                                                                          const std::string& address,
                                                                          const std::optional<std::string>& pubkey);

// The run: answers the "offline", "current" or "ready" record it sent last (with `channel` empty;
// the entry fills it), or the failure's text. The caller holds the channel's `busy` flag.
// An update task's thread.
Result<ClientProgress> update_client_files(ClientChannel& channel, const std::string& address, bool repair,
                                           const HttpClientOptions& http_options = update_http_options());

}  // namespace vessmark
