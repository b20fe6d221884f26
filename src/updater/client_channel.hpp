#pragma once
// One client channel, `live` or `beta`: where its revisions live, the build it falls back to, the
// folder its local server serves now, and whether an update or an unconfirmed launch is under way.
// Shared by reference between the commands, both local servers and the updater.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/held_folder.hpp"
#include "updater/client_progress.hpp"
#include "updater/folder_removal.hpp"

namespace vessmark {

class Shell;

// The served folder behind its reader-writer lock; the local server keeps its own reference. The
// folder is held open (held_folder.hpp), so that the server finds each file beneath it without
// walking its path; it is opened again whenever the folder is set.
class ServedFolder {
 public:
  explicit ServedFolder(std::filesystem::path folder) : held_(hold_folder(std::move(folder))) {}
  // Any thread: copies the path under the read lock; no lock is held while files are read.
  std::filesystem::path get() const {
    std::shared_lock lock(mutex_);
    return held_->path;
  }
  // Any thread: the folder as held now; no lock is held while files are read.
  std::shared_ptr<const HeldFolder> held() const {
    std::shared_lock lock(mutex_);
    return held_;
  }
  // Any thread. The folder is opened before the lock is taken.
  void set(std::filesystem::path folder) {
    auto held = hold_folder(std::move(folder));
    std::unique_lock lock(mutex_);
    held_ = std::move(held);
  }
  // Any thread: holds the folder at the path of `stale` afresh (held_folder_is_stale), unless the
  // folder was set meanwhile; the folder held then.
  std::shared_ptr<const HeldFolder> hold_again(const std::shared_ptr<const HeldFolder>& stale) {
    auto again = hold_folder(stale->path);
    std::unique_lock lock(mutex_);
    if (held_ == stale) held_ = std::move(again);
    return held_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const HeldFolder> held_;
};

struct ClientInfo {
  std::string channel;
  std::string source;  // "cache", "local" or "bundled"
  std::optional<std::string> revision;
  std::optional<std::string> previous;
  std::string root;  // the served folder
  bool operator==(const ClientInfo&) const = default;
};

// Compact JSON: channel, source, revision, previous, root; absent texts as null. Any thread.
std::string write_client_info_json(const ClientInfo& info);

class ClientChannel {
 public:
  ClientChannel(Shell* app, std::string channel, std::filesystem::path root, std::filesystem::path dist,
                std::string source, std::optional<std::string> pubkey);

  Shell* const app;  // where `client-update` events go; null sends none
  const std::string channel;
  const std::filesystem::path root;
  const std::filesystem::path dist;
  const std::string source;  // "local" or "bundled"
  const std::optional<std::string> pubkey;
  const std::shared_ptr<ServedFolder> current;
  std::atomic<bool> busy{false};

  // Held by the launch across its whole read-count-write of installed.json (and a rollback that
  // it starts); by the game page's `loaded` report only while it clears the flag.
  std::mutex launch_pending_mutex;
  bool launch_pending = false;  // guarded by launch_pending_mutex

  // Held by every read-modify-write of installed.json (launch count, install, rollback, the
  // `loaded` report), so that no stale record overwrites a newer one. Taken after
  // launch_pending_mutex when both are needed.
  std::mutex record_mutex;

  // Removes the revisions that an install pruned, after the install has ended.
  BackgroundRemoval removal;
};

// Makes the root folder and those above it that are missing, flushed into their parents (a failure
// is ignored), and the channel; a channel with a non-local build serves its installed revision when
// one is complete. Any thread.
std::shared_ptr<ClientChannel> create_client_channel(Shell* app, std::string channel, std::filesystem::path root,
                                                     std::filesystem::path dist, std::string source,
                                                     std::optional<std::string> pubkey);

// The installed revision's folder when installed.json names a valid revision whose folder holds
// `.manifest.json`. Any thread.
std::optional<std::filesystem::path> installed_revision_dir(const ClientChannel& channel);

// What the channel serves now. Never fails. Any thread.
ClientInfo read_client_info(const ClientChannel& channel);

// Sends `client-update` with the record, its `channel` set to the channel's name. A failure to
// send is dropped. Any thread.
void emit_client_progress(const ClientChannel& channel, ClientProgress progress);

}  // namespace vessmark
