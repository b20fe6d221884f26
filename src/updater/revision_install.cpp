#include "updater/revision_install.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/durable_files.hpp"
#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/parallel_work.hpp"
#include "core/relative_path.hpp"
#include "core/url.hpp"
#include "platform/file_system.hpp"
#include "updater/artifact_download.hpp"
#include "updater/busy_claim.hpp"
#include "updater/folder_removal.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

std::string io_text(const fs::path& path, const std::error_code& error) {
  return path.string() + ": " + os_error_text(error);
}

// The installed revision's files by digest text, exactly as its `.manifest.json` writes them. The
// index points into `installed`, so a table is filled where it stays (never copied or moved).
struct ReuseTable {
  fs::path folder;
  ClientManifest installed;
  std::vector<std::pair<std::string_view, const Artifact*>> by_digest;  // sorted by digest text

  // The installed artifact with this digest text; of several, the last in the installed manifest.
  const Artifact* find(std::string_view digest) const {
    auto after = std::upper_bound(by_digest.begin(), by_digest.end(), digest,
                                  [](std::string_view key, const auto& entry) { return key < entry.first; });
    if (after == by_digest.begin() || (after - 1)->first != digest) return nullptr;
    return (after - 1)->second;
  }
};

// Fills the table in place; it stays empty when there is no installed revision or its copy cannot
// be read, memory for it included. Never throws.
void build_reuse_table(const ClientChannel& channel, ReuseTable& table) {
  try {
    const auto folder = installed_revision_dir(channel);
    if (!folder) return;
    auto text = read_file(*folder / manifest_copy_name, manifest_file_cap);
    if (!text) return;
    auto installed = read_client_manifest(*text);
    if (!installed) return;
    table.folder = *folder;
    table.installed = std::move(*installed);
    for (const Artifact& artifact : table.installed.artifacts) {
      // The copy lies on disk where anything may have edited it: only a plain relative path may be
      // joined to the folder.
      if (is_valid_artifact_path(artifact.path)) table.by_digest.emplace_back(artifact.sha256, &artifact);
    }
    // Stable, so that among equal digests the manifest's order stays and `find` takes the last.
    std::stable_sort(table.by_digest.begin(), table.by_digest.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  } catch (const std::bad_alloc&) {
    table.by_digest.clear();
  }
}

// Places the artifact from a file already on disk when one matches: the installed revision's file
// of the same digest (every reused file is hashed again: damage shows in no time stamp, and a
// damaged file carried into the new revision would be served until a repair), else the build's
// file, except in a repair, which distrusts the build's files as much as the installed ones.
// Each revision keeps bytes of its own, checked as they are copied: damage to one revision's file
// never reaches the revision kept for a rollback. A link is copied as the bytes it leads to.
bool place_local_file(const ReuseTable& reuse, const ClientChannel& channel, const Artifact& artifact,
                      const fs::path& destination, bool repair) {
  if (const Artifact* installed = reuse.find(artifact.sha256)) {
    if (copy_matching_file(reuse.folder / installed->path, destination, artifact)) return true;
  }
  return !repair && copy_matching_file(channel.dist / artifact.path, destination, artifact);
}

// The artifacts' destinations inside `staging`, and whether each names a file that no other
// artifact of the manifest names too ("a//b" and "a/./b" are one file).
struct Destinations {
  std::vector<fs::path> paths;
  std::vector<char> unique;
};

Destinations staging_destinations(const fs::path& staging, const ClientManifest& manifest) {
  Destinations result;
  std::vector<std::string> keys;
  std::map<std::string, std::size_t> uses;
  for (const Artifact& artifact : manifest.artifacts) {
    result.paths.push_back(staging / artifact.path);
    std::string key;
    // Every path passed validate_client_manifest, so it has parts.
    for (std::string_view part : relative_path_parts(artifact.path).value_or(std::vector<std::string_view>{})) {
      key.append(part).push_back('/');
    }
    ++uses[key];
    keys.push_back(std::move(key));
  }
  for (const std::string& key : keys) result.unique.push_back(uses[key] == 1);
  return result;
}

// Places every artifact that a file on disk provides, on several cores at once: the files are
// independent, and checking them is most of the work of an update that changes a few files. Only
// artifacts whose file no other artifact names are placed here; the rest keep the manifest's order.
std::vector<char> place_local_files(const ReuseTable& reuse, const ClientChannel& channel,
                                    const ClientManifest& manifest, const Destinations& destinations, bool repair) {
  std::vector<char> placed(manifest.artifacts.size(), 0);
  for_each_in_parallel(placed.size(), local_copy_threads(), updater_thread_name, [&](std::size_t i) {
    if (!destinations.unique[i]) return;
    try {
      placed[i] = place_local_file(reuse, channel, manifest.artifacts[i], destinations.paths[i], repair);
    } catch (...) {
      // Out of memory for a path: the file is downloaded instead.
    }
  });
  return placed;
}

// The stored manifest: the manifest with `source` set to the address it was read from. The staging
// folder is nobody's until the swap, so a plain write is enough. Never throws.
Status write_stored_manifest(const fs::path& staging, const ClientManifest& manifest,
                             const std::string& manifest_address) {
  try {
    ClientManifest stored = manifest;
    stored.source = manifest_address;
    const fs::path file = staging / manifest_copy_name;
    return write_staged_file(file, write_manifest_copy_json(stored), fs::perms(0644));
  } catch (const std::bad_alloc&) {
    return fail((staging / manifest_copy_name).string() + ": out of memory");
  }
}

// `base` is the manifest address as read, or why it could not be read.
Result<std::string> artifact_address(const Result<Url>& base, const Artifact& artifact) {
  if (!base) return fail(base.error());
  auto resolved = base->resolve(artifact.url ? *artifact.url : artifact.path);
  if (!resolved) return fail(resolved.error());
  return resolved->text();
}

// Gives the staging folder the revision's name. A folder already of that name (the revision being
// repaired, or reinstalled) changes places with it in one step, so that a start after a kill or a
// power cut at any moment finds the old revision whole or the new one, never a part of one; the
// old one then lies under the staging folder's name, and the pruning after the record removes it.
// Where the file system has no such step, the old folder is made unusable first (its stored
// manifest removed, and that on the disk), so that what a kill leaves of it is never taken for an
// installed revision; then it goes and the new one takes its name.
Status put_in_place(ClientChannel& channel, const fs::path& staging, const fs::path& target) {
  std::error_code error;
  const auto existing = fs::symlink_status(target, error);
  if (fs::exists(existing)) {
    // Until the new folder is in place the server hands out the build.
    const fs::path served = channel.current->get();
    channel.current->set(channel.dist);
    auto exchanged = exchange_folders_where_supported(staging, target);
    if (!exchanged) {
      // Refused, with nothing changed: the installed revision is served as it was.
      channel.current->set(served);
      return fail(target.string() + ": " + exchanged.error());
    }
    if (*exchanged) return {};
    if (fs::is_directory(existing)) {
      const fs::path stored = target / manifest_copy_name;
      if (fs::remove(stored, error); error) return fail(io_text(stored, error));
      if (auto flushed = sync_folder(target); !flushed) return flushed;
    }
    if (fs::remove_all(target, error); error) return fail(io_text(target, error));
  }
  if (fs::rename(staging, target, error); error) return fail(io_text(target, error));
  return {};
}

// The revision to keep for a rollback: the one installed until now when it differs from the new
// one, else the one it had kept.
std::optional<std::string> previous_revision(const std::optional<Installed>& record, const std::string& revision) {
  if (!record) return std::nullopt;
  if (record->revision != revision) return record->revision;
  return record->previous;
}

// Whether the folder `path` may go: not while an install of another launcher fills it (the launcher
// an update of the launcher replaced may still be installing, and a staging folder that an install
// fills is held). The hold taken on a staging folder is added to `holds`, for the caller to keep
// until the folder is out of the way.
bool may_remove(const fs::path& path, std::vector<FileDescriptor>& holds) {
  if (!path.filename().string().ends_with(staging_suffix)) return true;
  auto held = lock_folder(path);
  if (!held) return true;  // no folder to hold: a link, or gone
  if (!*held) return false;
  holds.push_back(std::move(**held));
  return true;
}

void remove_aside(ClientChannel& channel, const std::vector<fs::path>& doomed) {
  // The doomed folders are moved out of the way at once and removed behind the caller's back: a
  // revision is thousands of files, and nobody waits for them. The removal folder's name begins
  // with a dot, which no revision name does; what an earlier removal left in it goes too.
  const fs::path removal_folder = channel.root / removal_folder_name;
  std::error_code error;
  const auto removal_status = fs::symlink_status(removal_folder, error);
  if (doomed.empty() && !fs::exists(removal_status)) return;
  const bool removal_ready = fs::is_directory(removal_status) || (!fs::exists(removal_status) &&
                                                                  fs::create_directory(removal_folder, error));
  std::vector<fs::path> now;
  for (const fs::path& path : doomed) {
    if (removal_ready) {
      fs::rename(path, removal_folder / path.filename(), error);
      if (!error) continue;
    }
    // A name the removal folder already holds was left by a removal that the launcher's end cut
    // short: this one goes here and now.
    now.push_back(path);
  }
  if (removal_ready) {
    // Half the cores: it goes on beside whatever the player does next.
    channel.removal.start(removal_folder, std::max<std::size_t>(1, local_copy_threads() / 2));
  } else if (fs::is_directory(removal_folder, error)) {
    now.push_back(removal_folder);  // a link to a folder, pruned as any other
  }
  remove_folders(now, local_copy_threads());
}

}  // namespace

std::size_t local_copy_threads() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  const std::size_t cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0
                                ? static_cast<std::size_t>(CPU_COUNT(&usable))
                                : std::thread::hardware_concurrency();
  // Past a few cores the disk, not the hashing, sets the pace; the launcher leaves the rest be.
  return std::clamp<std::size_t>(cores, 1, 8);
}

Status install_client_revision(ClientChannel& channel, HttpClient& client, const ClientManifest& manifest,
                               const std::string& manifest_address, bool repair,
                               const std::optional<Installed>& installed) {
  const fs::path target = channel.root / manifest.revision;
  const fs::path staging = channel.root / (manifest.revision + staging_suffix);

  // The reuse table is read while the staging folder is made ready: neither needs the other.
  ReuseTable reuse;
  std::jthread reader = start_beside(updater_thread_name, [&] { build_reuse_table(channel, reuse); });

  // A staging folder left by an earlier failed install is never trusted: start empty. It is held
  // until the install ends, so that a start of another launcher never takes it for what a kill
  // left; one that another launcher's install holds is that install's.
  auto held = make_locked_folder(staging);
  if (!held) return fail(staging.string() + ": " + held.error());
  if (!*held) return fail(update_already_running_text);
  std::error_code error;

  std::uint64_t total = 0;
  for (const Artifact& artifact : manifest.artifacts) total += artifact.size;
  std::uint64_t done = 0;

  // Folders first, on this thread, so the copies below only make files. Each is made once, however
  // the manifest orders the files in it. (On several threads they would only wait for each other:
  // making a folder locks the folder it is made in.)
  const Destinations destinations = staging_destinations(staging, manifest);
  std::unordered_set<std::string> made_folders{staging.native()};
  for (const fs::path& destination : destinations.paths) {
    fs::path folder = destination.parent_path();
    if (made_folders.contains(folder.native())) continue;
    if (fs::create_directories(folder, error); error) return fail(io_text(folder, error));
    made_folders.insert(folder.native());
  }
  if (reader.joinable()) reader.join();

  // The stored manifest is written while the files are placed: it needs none of them.
  Status stored = {};
  std::jthread storer =
      start_beside(updater_thread_name, [&] { stored = write_stored_manifest(staging, manifest, manifest_address); });

  const std::vector<char> placed = place_local_files(reuse, channel, manifest, destinations, repair);
  ArtifactDownloader downloads(client);
  std::optional<Result<Url>> base;
  for (std::size_t i = 0; i < manifest.artifacts.size(); ++i) {
    const Artifact& artifact = manifest.artifacts[i];
    const fs::path& destination = destinations.paths[i];
    bool on_disk = placed[i];
    if (!destinations.unique[i]) {
      // A file that several artifacts name is placed here, in the manifest's order: the last one
      // wins, so what was fetched before it must be on disk first.
      if (auto written = downloads.finish(); !written) return written;
      on_disk = place_local_file(reuse, channel, artifact, destination, repair);
    }
    if (!on_disk) {
      ClientProgress downloading = client_progress("downloading");
      downloading.revision = manifest.revision;
      downloading.done = done;
      downloading.total = total;
      downloading.file = artifact.path;
      emit_client_progress(channel, std::move(downloading));
      // Read once, for the first download, rather than for each of thousands of files.
      if (!base) base = Url::parse(manifest_address);
      auto address = artifact_address(*base, artifact);
      if (!address) {
        if (auto written = downloads.finish(); !written) return written;
        return fail(address.error());
      }
      if (auto fetched = downloads.fetch(*address, artifact, destination); !fetched) return fetched;
    }
    done += artifact.size;
  }
  if (auto written = downloads.finish(); !written) return written;

  ClientProgress installing = client_progress("installing");
  installing.revision = manifest.revision;
  installing.done = done;
  installing.total = total;
  emit_client_progress(channel, std::move(installing));

  if (storer.joinable()) storer.join();
  if (!stored) return stored;
  // Every file began its way to the disk as it was written; the staging folder's files and folders
  // are flushed before it gets the revision's name, and the root's entries follow before the record
  // names the revision, so that a power cut never leaves a record naming empty files. Only what
  // this install wrote is waited for, not what other programs wrote to the same disk.
  if (auto flushed = flush_tree(staging); !flushed) return flushed;
  if (auto placed_in = put_in_place(channel, staging, target); !placed_in) return placed_in;
  if (auto flushed = sync_folder(channel.root); !flushed) return flushed;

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
  prune_old_revisions(channel, manifest.revision, previous);
  return {};
}

void prune_old_revisions(ClientChannel& channel, const std::string& revision,
                         const std::optional<std::string>& previous) {
  // Whatever an earlier pruning still removes lies in the removal folder: it must be gone first.
  channel.removal.wait();
  std::error_code error;
  fs::directory_iterator entries(channel.root, error);
  if (error) return;
  const fs::path removal_folder = channel.root / removal_folder_name;
  std::vector<fs::path> doomed;
  std::vector<FileDescriptor> holds;  // kept until the doomed folders are out of the way
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    std::error_code status_error;
    if (!fs::is_directory(path, status_error) || status_error) continue;  // plain files stay
    const std::string name = path.filename().string();
    if (name == revision || (previous && name == *previous) || path == removal_folder) continue;
    if (!may_remove(path, holds)) continue;
    doomed.push_back(path);
  }
  remove_aside(channel, doomed);
}

void clear_interrupted_installs(ClientChannel& channel) {
  // An install of this launcher is under way: what lies in the channel folder is its own.
  auto claim = BusyClaim::claim(channel);
  if (!claim) return;
  std::error_code error;
  fs::directory_iterator entries(channel.root, error);
  if (error) return;
  std::vector<fs::path> leftovers;
  std::vector<FileDescriptor> holds;  // kept until the leftovers are out of the way
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    // No revision's name ends so (is_valid_revision_name): only staging folders do. A link or a
    // file of that name is nothing a kill left.
    std::error_code kind_error;
    if (!path.filename().string().ends_with(staging_suffix) ||
        !fs::is_directory(fs::symlink_status(path, kind_error))) {
      continue;
    }
    if (may_remove(path, holds)) leftovers.push_back(path);
  }
  remove_aside(channel, leftovers);
}

}  // namespace vessmark
