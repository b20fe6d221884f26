#include "updater/revision_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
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

// The installed revision's files by digest text, exactly as its `.manifest.json` writes them.
struct ReuseTable {
  std::map<std::string, fs::path> files;
};

ReuseTable build_reuse_table(const ClientChannel& channel) {
  ReuseTable table;
  const auto folder = installed_revision_dir(channel);
  if (!folder) return table;
  const fs::path copy = *folder / manifest_copy_name;
  auto text = read_file(copy, manifest_file_cap);
  if (!text) return table;
  auto installed = read_client_manifest(*text);
  if (!installed) return table;
  for (const Artifact& artifact : installed->artifacts) {
    // The copy lies on disk where anything may have edited it: only a plain relative path may be
    // joined to the folder.
    if (!is_valid_artifact_path(artifact.path)) continue;
    table.files.insert_or_assign(artifact.sha256, *folder / artifact.path);
  }
  return table;
}

// Copies the installed revision's file, so that each revision keeps bytes of its own: damage to one
// revision's file never reaches the revision kept for a rollback. A link is copied as the bytes it
// leads to, which the caller has just checked.
bool place_installed_file(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error;
}

// Copies the build's file when it has the artifact's exact size and digest.
bool copy_build_file(const fs::path& from, const fs::path& to, const Artifact& artifact) {
  if (!file_matches_artifact(from, artifact)) return false;
  std::error_code error;
  fs::remove(to, error);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return !error;
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(path.string() + ": " + os_error_text(errno));
  return {};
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

  fs::path made_folder = staging;  // the last folder made: files of one folder usually come together
  for (const Artifact& artifact : manifest.artifacts) {
    const fs::path destination = staging / artifact.path;
    if (destination.parent_path() != made_folder) {
      if (fs::create_directories(destination.parent_path(), error); error) {
        return fail(io_text(destination.parent_path(), error));
      }
      made_folder = destination.parent_path();
    }
    bool placed = false;
    if (auto entry = reuse.files.find(artifact.sha256); entry != reuse.files.end()) {
      // Every reused file is hashed again: damage shows in no time stamp, and a damaged file carried
      // into the new revision would be served until a repair.
      placed = file_matches_artifact(entry->second, artifact) && place_installed_file(entry->second, destination);
    }
    // A repair distrusts the build's files as much as the installed ones it is mending.
    if (!placed && !repair) placed = copy_build_file(channel.dist / artifact.path, destination, artifact);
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
  // The staging folder is nobody's until the swap, so a plain write is enough here.
  if (auto written = write_new_file(staging / manifest_copy_name, write_manifest_copy_json(stored)); !written) {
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
