/*
 * Runs one update or repair of a channel. It sends "checking", fetches the manifest under a size
 * cap, checks its signature when the channel has a key, then parses and validates it. The run then
 * answers "offline" on a network failure, "current" when the installed revision matches and no
 * repair is asked, or installs and answers "ready". Every record goes through send, which hands a
 * clone to the channel's listeners. A failure that concerns the document itself ends the run
 * instead of going offline.
 */
#include "updater/update_flow.hpp"

#include "core/signed_document.hpp"
#include "core/utf8.hpp"
#include "updater/installed_record.hpp"
#include "updater/revision_install.hpp"

namespace vessmark {
namespace {

using Kind = ManifestFetchFailure::Kind;

std::unexpected<ManifestFetchFailure> failure(Kind kind, std::string text) {
  return std::unexpected(ManifestFetchFailure{kind, std::move(text)});
}

// The signature beside the configured address, read as text.
SignatureFile manifest_signature(HttpClient& client, const std::string& address) {
  SignatureFile signature = fetch_signature(client, address, signature_size_cap);
  // Only a present signature carries text to decode; the other states pass through as fetched.
  if (signature.state == SignatureFile::State::present) signature.text = decode_utf8_lossy(signature.text);
  return signature;
}

void send(const ClientChannel& channel, const ClientProgress& progress) {
  emit_client_progress(channel, clone_client_progress(progress));
}

}  // namespace

HttpClientOptions update_http_options() {
  HttpClientOptions options;
  options.request_timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(5);
  return options;
}

std::expected<ClientManifest, ManifestFetchFailure> fetch_client_manifest(HttpClient& client,
                                                                          const std::string& address,
                                                                          const std::optional<std::string>& pubkey) {
  GetOptions capped;
  capped.max_bytes = manifest_size_cap;
  auto response = client.get(address, capped);
  if (!response) {
    const HttpError& error = response.error();
    // An oversized manifest did arrive: it is not a network trouble but a document to refuse.
    if (error.kind == HttpErrorKind::too_large) return failure(Kind::fatal, "bad manifest: " + error.text);
    // The two texts tell a server that answered with an error from one never reached. Both count
    // as network failures, so the run goes offline rather than failing.
    if (error.answered) return failure(Kind::network, "update server: " + error.text);
    return failure(Kind::network, "update server unreachable: " + error.text);
  }
  // A status that is not OK, e.g. 404, is treated the same: the run answers "offline" and keeps
  // serving what is installed.
  if (!response->ok()) return failure(Kind::network, "update server answered " + status_text(response->status));

  if (pubkey) {
    auto accepted = accept_signed_document(response->body, manifest_signature(client, address), *pubkey, address,
                                           response->effective_url);
    if (!accepted) {
      if (accepted.error().missing) return failure(Kind::fatal, manifest_not_signed_text);
      return failure(Kind::fatal, "the client manifest is not trusted: " + accepted.error().reason);
    }
  }

  auto manifest = read_client_manifest(response->body);
  if (!manifest) return failure(Kind::fatal, "bad manifest: " + manifest.error());
  return std::move(*manifest);
}

Result<ClientProgress> update_client_files(ClientChannel& channel, const std::string& address, bool repair,
                                           const HttpClientOptions& http_options) {
  send(channel, client_progress("checking"));
  HttpClient client(http_options);

  auto manifest = fetch_client_manifest(client, address, channel.pubkey);
  if (!manifest) {
    // Only network failures become "offline". The revision is filled when an installed record can
    // be read, and left empty otherwise.
    if (manifest.error().kind == Kind::fatal) return fail(manifest.error().text);
    ClientProgress offline = client_progress("offline");
    if (auto record = read_installed_record(channel.root)) offline.revision = record->revision;
    offline.message = manifest.error().text;
    send(channel, offline);
    return offline;
  }
  if (auto valid = validate_client_manifest(*manifest); !valid) return fail(valid.error());

  const auto installed = read_installed_record(channel.root);
  // Equal names are not enough: installed_revision_dir must also answer a folder, otherwise even
  // the same revision is installed again.
  const bool same_revision = installed && installed->revision == manifest->revision &&
                             installed_revision_dir(channel).has_value();
  if (same_revision && !repair) {
    // Also brings back the installed revision after a failed swap left the build served.
    channel.current->set(channel.root / manifest->revision);
    ClientProgress current = client_progress("current");
    current.revision = manifest->revision;
    send(channel, current);
    return current;
  }

  if (auto installed_now = install_client_revision(channel, client, *manifest, address, repair, installed);
      !installed_now) {
    return fail(installed_now.error());
  }
  // Sums the artifact sizes, e.g. sizes 100 and 250 give done = total = 350.
  std::uint64_t total = 0;
  for (const Artifact& artifact : manifest->artifacts) total += artifact.size;
  ClientProgress ready = client_progress("ready");
  ready.revision = manifest->revision;
  ready.done = total;
  ready.total = total;
  // "client repaired" only when a repair re-installed the revision already recorded; a repair that
  // reaches a new revision reads as an update.
  ready.message = repair && same_revision ? std::string("client repaired") : "client updated to " + manifest->revision;
  send(channel, ready);
  return ready;
}

}  // namespace vessmark
