#pragma once
// Fetching a launcher release: the download streamed to a file with `launcher-update` progress,
// and the signature check that must pass before anything of it is used.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "launcher_update/release_feed.hpp"
#include "shell/shell.hpp"

namespace vessmark {

inline constexpr std::string_view launcher_update_event = "launcher-update";
// A release is the launcher's folder; far below this. The transfer stops as soon as it passes it.
inline constexpr std::uint64_t release_download_cap = std::uint64_t{512} << 20;

// The payload of the `launcher-update` event.
struct LauncherUpdateProgress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  bool finished = false;
  bool operator==(const LauncherUpdateProgress&) const = default;
};

// {"done":…,"total":…,"finished":…}, compact. Any thread.
std::string write_launcher_update_progress(const LauncherUpdateProgress& progress);
// Sends the event to every page; the shell's error when it cannot. Any thread.
Status emit_launcher_update_progress(Shell& shell, const LauncherUpdateProgress& progress);

// The Content-Length value when it holds only visible ASCII and reads as an unsigned 64-bit
// decimal number. Any thread.
std::optional<std::uint64_t> declared_total(const std::optional<std::string>& content_length);

using ProgressSink = std::function<void(const LauncherUpdateProgress& progress)>;

// Streams the release's download into `file`, which must not exist yet, sending one progress per
// received piece and the closing one after the last. The updater's time limit bounds connecting and
// each stall, not the whole transfer. A status outside 200-299 fails with "Download request failed
// with status: {}" and sends nothing; other failures with the HTTP client's text. On failure the
// file is removed. Blocks; any thread.
Status download_release(const LauncherUpdater& updater, const AvailableUpdate& update, const std::filesystem::path& file,
                        const ProgressSink& progress, std::uint64_t cap = release_download_cap);

// The minisign check of the downloaded file with `pubkey`, then the signed version: the trusted
// comment must name "version:{v}" and `v` must be the announced version. Blocks; any thread.
Status verify_release(const std::filesystem::path& file, const AvailableUpdate& update, std::string_view pubkey);

// The signed-version rule alone, given the verified trusted comment. Any thread.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version);

}  // namespace vessmark
