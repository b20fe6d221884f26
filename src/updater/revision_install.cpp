#include "updater/revision_install.hpp"

#include <map>
#include <mutex>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/url.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

std::string io_text(const fs::path& path, const std::error_code& error) {
  return path.string() + ": " + os_error_text(error);
}

// Digest text exactly as the installed `.manifest.json` writes it -> the file in that revision.
std::map<std::string, fs::path> build_reuse_table(const ClientChannel& channel) {
  std::map<std::string, fs::path> table;
  const auto folder = installed_revision_dir(channel);
  if (!folder) return table;
  auto text = read_file(*folder / manifest_copy_name);
  if (!text) return table;
  auto installed = read_client_manifest(*text);
  if (!installed) return table;
  for (const Artifact& artifact : installed->artifacts) {
    // The copy lies on disk where anything may have edited it: only a plain relative path may be
    // joined to the folder.
    if (!is_valid_artifact_path(artifact.path)) continue;
    table.insert_or_assign(artifact.sha256, *folder / artifact.path);
  }
  return table;
}

// Copies `from` to `to` when `from` has the artifact's exact size and digest.
bool reuse_file(const fs::path& from, const fs::path& to, const Artifact& artifact) {
  if (!file_matches_artifact(from, artifact)) return false;
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error;
}

Result<std::string> artifact_address(const std::string& manifest_address, const Artifact& artifact) {
  auto base = Url::parse(manifest_address);
  if (!base) return fail(base.error());
  auto resolved = base->resolve(artifact.url ? *artifact.url : artifact.path);
  if (!resolved) return fail(resolved.error());
  return resolved->text();
}

// The revision to keep for a rollback: the one installed until now when it differs from the new
// one, else the one it had kept.
std::optional<std::string> previous_revision(const std::optional<Installed>& record, const std::string& revision) {
  if (!record) return std::nullopt;
  if (record->revision != revision) return record->revision;
  return record->previous;
}

}  // namespace

Status install_client_revision(ClientChannel& channel, HttpClient& client, const ClientManifest& manifest,
                               const std::string& manifest_address, bool repair,
                               const std::optional<Installed>& installed) {
  const auto reuse = build_reuse_table(channel);
  const fs::path target = channel.root / manifest.revision;
  const fs::path staging = channel.root / (manifest.revision + staging_suffix);

  // A staging folder left by an earlier failed install is never trusted: start empty.
  std::error_code error;
  fs::remove_all(staging, error);
  if (fs::create_directories(staging, error); error) return fail(io_text(staging, error));

  std::uint64_t total = 0;
  for (const Artifact& artifact : manifest.artifacts) total += artifact.size;
  std::uint64_t done = 0;

  for (const Artifact& artifact : manifest.artifacts) {
    const fs::path destination = staging / artifact.path;
    if (fs::create_directories(destination.parent_path(), error); error) {
      return fail(io_text(destination.parent_path(), error));
    }
    bool placed = false;
    if (auto entry = reuse.find(artifact.sha256); entry != reuse.end()) {
      placed = reuse_file(entry->second, destination, artifact);
    }
    // A repair distrusts the build's files as much as the installed ones it is mending.
    if (!placed && !repair) placed = reuse_file(channel.dist / artifact.path, destination, artifact);
    if (!placed) {
      ClientProgress downloading = client_progress("downloading");
      downloading.revision = manifest.revision;
      downloading.done = done;
      downloading.total = total;
      downloading.file = artifact.path;
      emit_client_progress(channel, std::move(downloading));
      auto address = artifact_address(manifest_address, artifact);
      if (!address) return fail(address.error());
      if (auto fetched = download_artifact(client, *address, artifact, destination); !fetched) return fetched;
    }
    done += artifact.size;
  }

  ClientProgress installing = client_progress("installing");
  installing.revision = manifest.revision;
  installing.done = done;
  installing.total = total;
  emit_client_progress(channel, std::move(installing));

  ClientManifest stored = manifest;
  stored.source = manifest_address;
  if (auto written = write_file_atomically(staging / manifest_copy_name, write_manifest_copy_json(stored));
      !written) {
    return written;
  }

  if (fs::exists(fs::symlink_status(target, error))) {
    // The old folder goes away now: until the new one is in place the server hands out the build.
    channel.current->set(channel.dist);
    if (fs::remove_all(target, error); error) return fail(io_text(target, error));
  }
  if (fs::rename(staging, target, error); error) return fail(io_text(target, error));

  std::optional<std::string> previous;
  {
    // Launch counts and the game page's `loaded` report rewrite the record too; reading it again
    // under the record lock keeps their change of `failures` from racing this write.
    std::lock_guard record_lock(channel.record_mutex);
    auto current_record = read_installed_record(channel.root);
    previous = previous_revision(current_record ? current_record : installed, manifest.revision);
    if (auto recorded = write_installed_record(channel.root, Installed{manifest.revision, previous, 0}); !recorded) {
      return recorded;
    }
  }
  channel.current->set(target);
  prune_old_revisions(channel.root, manifest.revision, previous);
  return {};
}

void prune_old_revisions(const fs::path& root, const std::string& revision,
                         const std::optional<std::string>& previous) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return;
  std::vector<fs::path> doomed;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    std::error_code status_error;
    if (!fs::is_directory(path, status_error) || status_error) continue;  // plain files stay
    const std::string name = path.filename().string();
    if (name == revision || (previous && name == *previous)) continue;
    doomed.push_back(path);
  }
  for (const fs::path& path : doomed) fs::remove_all(path, error);
}

}  // namespace vessmark
