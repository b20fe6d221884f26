/*
 * Maps manifests and their artifacts to JSON, checks a parsed manifest before anything is
 * installed, and writes it back as the copy kept in a revision folder. read_client_manifest
 * enforces only the shape the specs demand. validate_client_manifest adds the rules on names,
 * paths and digests and stops at the first one broken. The name checks keep revisions clear of the
 * entries the channel root uses for itself.
 */
#include "updater/client_manifest.hpp"

#include "core/json_writer.hpp"
#include "core/relative_path.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {

const json::RecordSpec<Artifact>& Artifact::json_spec() {
  using json::field;
  using json::Presence;
  // Built on the first call and shared by every later one; url is the only field an artifact may
  // leave out.
  static const json::RecordSpec<Artifact> spec{
      "Artifact",
      {
          field("path", &Artifact::path, Presence::required),
          field("url", &Artifact::url, Presence::optional),
          field("sha256", &Artifact::sha256, Presence::required),
          field("size", &Artifact::size, Presence::required),
      }};
  return spec;
}

const json::RecordSpec<ClientManifest>& ClientManifest::json_spec() {
  using json::field;
  using json::Presence;
  // The spec accepts an empty artifacts list; validate_client_manifest is what refuses it.
  static const json::RecordSpec<ClientManifest> spec{
      "Manifest",
      {
          field("revision", &ClientManifest::revision, Presence::required),
          field("client", &ClientManifest::client, Presence::optional),
          field("artifacts", &ClientManifest::artifacts, Presence::required),
          field("source", &ClientManifest::source, Presence::optional),
      }};
  return spec;
}

Result<ClientManifest> read_client_manifest(std::string_view text) {
  auto manifest = json::read_record_text(text, ClientManifest::json_spec());
  if (!manifest) return fail(manifest.error().text());
  return std::move(*manifest);
}

// True for the installed record's name, that name with ".tmp" appended, and any name ending in the
// staging suffix.
bool is_channel_entry_name(std::string_view name) {
  const std::string_view record = installed_file_name;
  return name == record || (name.starts_with(record) && name.substr(record.size()) == ".tmp") ||
         name.ends_with(staging_suffix);
}

bool is_valid_revision_name(std::string_view name) {
  // Example: "r-12.3" passes, while ".." and ".hidden" fail on the leading dot and "a/b" fails on
  // the slash. A valid name is therefore always a single folder directly under the root.
  if (name.empty() || name.size() > 64 || name.front() == '.' || is_channel_entry_name(name)) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// A relative path that stays inside the revision folder and is not the manifest copy's own name
// at the top of it.
bool is_valid_artifact_path(std::string_view path) {
  const auto parts = relative_path_parts(path);
  return parts && !parts->empty() && !(parts->size() == 1 && (*parts)[0] == manifest_copy_name);
}

Status validate_client_manifest(const ClientManifest& manifest) {
  // Refused before anything is written: such a revision would overwrite the channel's own files.
  if (is_channel_entry_name(manifest.revision)) {
    return fail("bad revision name " + json::debug_quoted(manifest.revision) +
                " (the client folder uses that name itself)");
  }
  // Reached only by names the channel does not use itself, so they get the plainer message.
  if (!is_valid_revision_name(manifest.revision)) {
    return fail("bad revision name " + json::debug_quoted(manifest.revision));
  }
  if (manifest.artifacts.empty()) return fail("the manifest lists no files");
  for (const Artifact& artifact : manifest.artifacts) {
    if (!is_valid_artifact_path(artifact.path)) {
      return fail("bad path in manifest: " + json::debug_quoted(artifact.path));
    }
    // Exactly 64 hex digits in either case; the digest comparison lowercases the expected side, so
    // a digest in capitals still matches.
    bool hex = artifact.sha256.size() == 64;
    for (char c : artifact.sha256) {
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    if (!hex) return fail("bad sha256 for " + artifact.path);
  }
  return {};
}

// Uses the key names the specs read, and writes an absent url, client or source as null.
std::string write_manifest_copy_json(const ClientManifest& manifest) {
  json::Ordered artifacts = json::Ordered::array();
  for (const Artifact& artifact : manifest.artifacts) {
    json::Ordered entry = json::Ordered::object();
    entry["path"] = artifact.path;
    entry["url"] = json::optional_value(artifact.url);
    entry["sha256"] = artifact.sha256;
    entry["size"] = artifact.size;
    artifacts.push_back(std::move(entry));
  }
  json::Ordered value = json::Ordered::object();
  value["revision"] = manifest.revision;
  value["client"] = json::optional_value(manifest.client);
  value["artifacts"] = std::move(artifacts);
  value["source"] = json::optional_value(manifest.source);
  return json::write_pretty(value);
}

}  // namespace vessmark
