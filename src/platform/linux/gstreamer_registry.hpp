#pragma once
// GStreamer's plugin registry, brought up to date by a helper process started at launch: the web
// engine's pages then find it current and read it in a few milliseconds instead of scanning every
// plugin on their own main thread. A process and not a thread of the launcher: GStreamer's start
// holds a lock for the whole scan that a start on the launcher's main thread (the web engine's UI
// side links it) would wait for, and a scan that hangs or crashes must not touch the launcher.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/media_registry.hpp"

namespace vessmark {

// How long the pages' media wait for the refresh at most. Past it they go ahead, and the web engine
// scans for itself as it would have without the launcher; a scan takes seconds, even on a busy
// machine well under this.
inline constexpr std::chrono::seconds media_registry_wait_limit{30};

// Starts `command` (an argument vector) as a helper and returns at once. The result settles when
// the helper has ended (however it ended), when it could not be started, or when `limit` has
// passed. The helper holds nothing of the launcher open (its standard streams read and write
// /dev/null), so no reader of the launcher's output waits for it; it is reaped when it ends. Any
// thread.
std::shared_ptr<MediaRegistry> start_registry_refresh(const std::vector<std::string>& command,
                                                      std::chrono::milliseconds limit);

// The helper that ships beside the launcher (src/platform/linux/media_registry_helper), limited to
// media_registry_wait_limit. Any thread.
std::shared_ptr<MediaRegistry> start_gstreamer_registry_refresh(const std::filesystem::path& helper);

}  // namespace vessmark
