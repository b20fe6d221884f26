#include "updater/revision_install.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/relative_path.hpp"
#include "core/url.hpp"
#include "updater/artifact_download.hpp"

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

// Places the artifact from a file already on disk when one matches: the installed revision's file
// of the same digest (every reused file is hashed again: damage shows in no time stamp, and a
// damaged file carried into the new revision would be served until a repair), else the build's
// file, except in a repair, which distrusts the build's files as much as the installed ones.
// Each revision keeps bytes of its own, checked as they are copied: damage to one revision's file
// never reaches the revision kept for a rollback. A link is copied as the bytes it leads to.
bool place_local_file(const ReuseTable& reuse, const ClientChannel& channel, const Artifact& artifact,
                      const fs::path& destination, bool repair) {
  if (auto entry = reuse.files.find(artifact.sha256); entry != reuse.files.end()) {
    if (copy_matching_file(entry->second, destination, artifact)) return true;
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

// Runs `work(i)` for every i below `count`, spread over up to local_copy_threads() threads, the
// calling one among them. `work` must not throw.
template <class Work>
void for_each_in_parallel(std::size_t count, const Work& work) {
  std::atomic<std::size_t> next = 0;
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < std::min(local_copy_threads(), count); ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer helpers than cores: the work is shared among those there are
    }
  }
  run();
}  // the helpers are joined here

// Places every artifact that a file on disk provides, on several cores at once: the files are
// independent, and checking them is most of the work of an update that changes a few files. Only
// artifacts whose file no other artifact names are placed here; the rest keep the manifest's order.
std::vector<char> place_local_files(const ReuseTable& reuse, const ClientChannel& channel,
                                    const ClientManifest& manifest, const Destinations& destinations, bool repair) {
  std::vector<char> placed(manifest.artifacts.size(), 0);
  for_each_in_parallel(placed.size(), [&](std::size_t i) {
    if (!destinations.unique[i]) return;
    try {
      placed[i] = place_local_file(reuse, channel, manifest.artifacts[i], destinations.paths[i], repair);
    } catch (...) {
      // Out of memory for a path: the file is downloaded instead.
    }
  });
  return placed;
}

// The files in an order that takes one from each folder in turn: removing a file locks its folder,
// so threads that work through one folder side by side mostly wait for each other.
std::vector<fs::path> interleave_by_folder(std::vector<fs::path> files) {
  std::map<fs::path, std::size_t> taken;
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (the file's turn in its folder, its index)
  order.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) order.emplace_back(taken[files[i].parent_path()]++, i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> interleaved;
  interleaved.reserve(files.size());
  for (const auto& [turn, index] : order) interleaved.push_back(std::move(files[index]));
  return interleaved;
}

// Removes folders with everything in them. On disks that discard freed blocks as each file goes,
// deleting a revision's thousands of files costs more than the rest of an update, and each deletion
// waits on the disk rather than on the others: the files go on several threads at once, then the
// emptied folders, deepest first. Links are removed as links; nothing outside the folders is
// touched. Never fails; whatever is left is removed the plain way.
void remove_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> files, inner_folders;
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) continue;  // a link is removed below
    fs::recursive_directory_iterator entries(folder, error);
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
      std::error_code kind_error;
      if (entries->is_directory(kind_error) && !entries->is_symlink(kind_error)) {
        inner_folders.push_back(entries->path());
      } else {
        files.push_back(entries->path());
      }
    }
  }
  files = interleave_by_folder(std::move(files));
  for_each_in_parallel(files.size(), [&](std::size_t i) { ::unlink(files[i].c_str()); });
  for (auto folder = inner_folders.rbegin(); folder != inner_folders.rend(); ++folder) ::rmdir(folder->c_str());
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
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

  // Folders first, on this thread, so the copies below only make files. Each is made once, however
  // the manifest orders the files in it.
  const Destinations destinations = staging_destinations(staging, manifest);
  std::set<fs::path> made_folders{staging};
  for (const fs::path& destination : destinations.paths) {
    fs::path folder = destination.parent_path();
    if (made_folders.contains(folder)) continue;
    if (fs::create_directories(folder, error); error) return fail(io_text(folder, error));
    made_folders.insert(std::move(folder));
  }

  const std::vector<char> placed = place_local_files(reuse, channel, manifest, destinations, repair);
  ArtifactDownloader downloads(client);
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
      auto address = artifact_address(manifest_address, artifact);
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
  remove_folders(doomed);
}

}  // namespace vessmark
