#pragma once
// Turning a checked manifest into the channel's installed revision: the files are built in
// `{revision}.partial` (reused from the installed revision or the channel's build when they match,
// downloaded otherwise), flushed to disk, put in place (in one exchange with a folder of the
// revision's name, and the channel folder's entries flushed too), recorded in installed.json and
// served, and revisions no longer needed are removed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "updater/client_channel.hpp"
#include "updater/client_manifest.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {

// How many files an install checks and copies at once: the cores this process may use, at most 8.
// Any thread.
std::size_t local_copy_threads();

// The install itself; the manifest has passed validate_client_manifest. Sends "downloading" before
// each download and "installing" once every file is staged. Runs on an update task: the caller
// holds the channel's `busy` flag.
Status install_client_revision(ClientChannel& channel, HttpClient& client, const ClientManifest& manifest,
                               const std::string& manifest_address, bool repair,
                               const std::optional<Installed>& installed);

// The folder in the channel's root where pruned folders wait for their removal.
inline constexpr const char* removal_folder_name = ".removing";

// Takes every folder of the channel's root but `revision` and `previous` out of the way and removes
// it on a thread of its own (`channel.removal`); plain files stay, and so does a staging folder that
// an install of another launcher holds. Never fails. Runs on an update task: the caller holds the
// channel's `busy` flag.
void prune_old_revisions(ClientChannel& channel, const std::string& revision,
                         const std::optional<std::string>& previous);

// Clears what a killed install left in the channel's root, once at start: every staging folder
// ("{revision}.partial": a part of a revision, or the whole old one that a repair exchanged out)
// and what the removal folder still holds go, on a thread of their own (`channel.removal`). The
// installed revision, the one kept for a rollback and every other entry stay; so does a staging
// folder that an install holds, of this launcher (its `busy` flag is set) or of another (the
// launcher that an update of the launcher replaced may still be installing). Never fails: what
// cannot go stays for the next start or install. Any thread.
void clear_interrupted_installs(ClientChannel& channel);

}  // namespace vessmark
