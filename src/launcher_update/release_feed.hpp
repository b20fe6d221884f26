#pragma once
// The launcher's release feed: the updater that asks it, the request address with its placeholders,
// the release record it answers, which download applies to this launcher, and whether the release
// is newer than the running one. One check is one request; nothing is kept between checks.
#include <chrono>
#include <compare>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/semver.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "launcher_update/release_date.hpp"

namespace vessmark {

// What this build is, as the feed's placeholders and platform keys name it. The launcher cannot
// tell how it was installed, so its installer kind is "unknown" and only "{target}-{arch}" is tried.
inline constexpr std::string_view release_target = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view release_arch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view release_arch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view release_arch = "i686";
#else
inline constexpr std::string_view release_arch = "unknown";
#endif
inline constexpr std::string_view release_bundle_type = "unknown";

// The updater as a check or an install sets it up: made afresh for each and dropped afterwards.
struct LauncherUpdater {
  Url feed;                                      // `launcherUpdateUrl`, trimmed and parsed
  std::chrono::seconds time_limit{20};           // feed request: whole; download: connect and stall
  SemVer current_version;                        // the running launcher's
  std::string pubkey;                            // base64 of the minisign public-key file
  std::vector<std::string> args;                 // this launch's arguments, program path first
  std::filesystem::path executable;              // the running launcher's file
};

struct ReleasePlatform {
  std::string url;
  std::string signature;
};

// One record of the feed.
struct LauncherRelease {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<ReleaseDate> pub_date;
  std::optional<std::map<std::string, ReleasePlatform>> platforms;
  std::optional<std::string> url;        // the single-download form
  std::optional<std::string> signature;  // the single-download form
};

// What a check that finds a newer release yields.
struct AvailableUpdate {
  std::string version;          // canonical, no leading "v"
  std::string current_version;  // canonical
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
};

// Any thread, all of them.

// The version text without its leading "v" characters (all of them).
std::string_view without_leading_v(std::string_view version);

// Semantic-version order with the build metadata compared as well (after the pre-release label,
// the same way, an absent one first): a release is newer only when it sorts strictly after.
std::strong_ordering release_order(const SemVer& a, const SemVer& b);

// The feed address with its eight placeholder forms ("{{current_version}}", "{{target}}",
// "{{arch}}", "{{bundle_type}}", each percent-encoded first and then plain) filled in, parsed again.
Result<std::string> feed_request_address(const Url& feed, const SemVer& current_version);

// A record text, or the JSON reader's or the record's own error text.
Result<LauncherRelease> read_launcher_release(std::string_view text);

// The download for this platform: the first of the platform keys the record's `platforms` holds,
// or the single-download form.
Result<ReleasePlatform> choose_release_download(const LauncherRelease& release);

// The feed's answer: nothing when there is no newer release. Blocks for one request.
Result<std::optional<AvailableUpdate>> check_launcher_release(const LauncherUpdater& updater);

// "vessmark-launcher-updater/{version}": the User-Agent of the updater's requests.
std::string updater_user_agent(const SemVer& current_version);

}  // namespace vessmark
