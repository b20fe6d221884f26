#pragma once
// Single instance where no session bus exists: a Unix socket in a private per-user folder. The
// first launch listens there; a later launch connects, hands over its argument vector and working
// folder, waits for the acknowledgement and ends. Only peers running as the same user are heard,
// and the folder itself (mode 0700, owned by the user) keeps everyone else from reaching the socket.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "platform/instance_channel.hpp"

namespace vessmark {

// Any thread. The channel folder for `app_id`: `$XDG_RUNTIME_DIR/{app_id}` when that variable holds
// an absolute path, else `/tmp/{app_id}-{uid}`. Fails for an id that is not a plain name of
// letters, digits, '.', '-' and '_'.
Result<std::filesystem::path> instance_channel_folder(std::string_view app_id);

// Any thread. Creates `folder` (its parent must exist) with mode 0700, or accepts an existing one
// only when it is a real folder, not a link, owned by this user and closed to everyone else.
Status prepare_private_folder(const std::filesystem::path& folder);

struct InstanceChannelOptions {
  // Bounds each side's whole exchange: a silent peer or listener is given up after it.
  std::chrono::milliseconds time_limit{3000};
  // The user whose launches may hand over. Always this process's user; tests choose another to see
  // a foreign peer refused.
  uid_t peer_uid = ::getuid();
};

// The listening side. Destroying it stops its thread (no handler call after that) and removes its
// socket.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
};

// Called on the listener's own thread for each message a later launch handed over, after that
// launch got its acknowledgement.
using InstanceMessageHandler = std::function<void(InstanceMessage message)>;

// Any thread. Prepares `folder`, then either hands `message` to the launch listening there (the
// result is then empty) or starts listening, replacing a socket nobody listens on. Launches that
// claim at the same time are ordered by a lock file, so exactly one of them listens. Fails when
// the folder is refused, the message is too large, the running launch does not acknowledge within
// the time limit, or the socket cannot be made.
Result<std::unique_ptr<InstanceListener>> claim_instance(const std::filesystem::path& folder,
                                                         const InstanceMessage& message,
                                                         InstanceMessageHandler handler,
                                                         InstanceChannelOptions options = {});

// Any thread. Listens at `folder` again, for a launch that gave its listener up and goes on after
// all; hands nothing over. Fails when another launch listens there now, or as claim_instance does.
Result<std::unique_ptr<InstanceListener>> reclaim_instance(const std::filesystem::path& folder,
                                                           InstanceMessageHandler handler,
                                                           InstanceChannelOptions options = {});

}  // namespace vessmark
