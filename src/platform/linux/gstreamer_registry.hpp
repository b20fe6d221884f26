#pragma once
// GStreamer's plugin registry, brought up to date by a helper process started at launch: the web
// engine's pages then find it current and read it in a few milliseconds instead of scanning every
// plugin on their own main thread.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media_registry.hpp"

namespace vessmark {

// How long the pages' media wait for the refresh at most. Past it they go ahead, and the web engine
// scans for itself as it would have without the launcher; a scan takes seconds, even on a busy
// machine well under this.
inline constexpr std::chrono::seconds media_registry_wait_limit{30};

// The launcher's argument vector {program, this} makes it the helper: it refreshes the registry
// (refresh_gstreamer_registry) and ends, and is nothing else.
inline constexpr std::string_view media_registry_helper_argument = "--refresh-media-registry";

// Starts `command` (an argument vector) as a helper and returns at once. The result settles when
// the helper has ended (however it ended), when it could not be started, or when `limit` has
// passed. The helper holds nothing of the launcher open (its standard streams read and write
// /dev/null), so no reader of the launcher's output waits for it; it is reaped when it ends. Any
// thread.
std::shared_ptr<MediaRegistry> start_registry_refresh(const std::vector<std::string>& command,
                                                      std::chrono::milliseconds limit);

// The helper's work: GStreamer's own start, which reads the registry where every GStreamer user of
// this environment reads it (GST_REGISTRY, else the user's cache folder), checks it against the
// installed plugins, rescans through GStreamer's plugin-scanner helper when it is missing or stale
// and writes it anew. GStreamer writes a unique temporary file that it syncs and renames over the
// old one, so two launchers at once, or a launcher and a page, never leave a torn registry. Never
// in the launcher itself: GStreamer's start holds a lock that a later start on the main thread
// (the web engine's) would wait for.
void refresh_gstreamer_registry();

// The helper's whole run: names the process for what it does (a search for the launcher by name
// finds the launcher alone), refreshes the registry and gives the exit code 0. Main thread.
int run_media_registry_helper();

// The helper for this launcher: `launcher` started with media_registry_helper_argument, limited to
// media_registry_wait_limit. Any thread.
std::shared_ptr<MediaRegistry> start_gstreamer_registry_refresh(const std::filesystem::path& launcher);

}  // namespace vessmark
