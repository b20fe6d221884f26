#pragma once
// Removing everything a channel has installed, back to serving its own build.
#include "core/result.hpp"
#include "updater/client_channel.hpp"

namespace vessmark {

// Serves `dist` again and removes every entry of the channel's root (revisions, staging folders,
// installed.json, anything else); the root itself stays. Claims the channel's `busy` flag for the
// whole run, so no update can write into the root while it is emptied: "an update is running"
// while one holds it. Fails with the listing's error, or "{path}: {error}" for the first entry
// that cannot be removed (those removed before stay removed). Any thread.
Status clear_client_channel(ClientChannel& channel);

}  // namespace vessmark
