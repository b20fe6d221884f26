/*
 * Downloads a release into a new file with progress events, and checks its minisign signature and
 * signed version. download_release creates the file, then streams each chunk through a sink that
 * counts bytes, reports progress and writes the chunk. A guard deletes the file on every return
 * until the flush and the closing progress are done. verify_release passes the signature check to
 * verify_minisign_file, then check_signed_version matches the trusted comment's version against
 * the announced one.
 */
#include "launcher_update/release_download.hpp"

#include <charconv>
#include <system_error>

#include "core/durable_files.hpp"
#include "core/http_client.hpp"
#include "core/json_writer.hpp"
#include "core/minisign.hpp"

namespace vessmark {
namespace {

constexpr std::string_view version_field = "version:";

}  // namespace

std::string write_launcher_update_progress(const LauncherUpdateProgress& progress) {
  json::Ordered payload = json::Ordered::object();
  payload["done"] = progress.done;
  payload["total"] = json::optional_value(progress.total);
  payload["finished"] = progress.finished;
  return json::write_compact(payload);
}

Status emit_launcher_update_progress(Shell& shell, const LauncherUpdateProgress& progress) {
  return shell.emit(launcher_update_event, write_launcher_update_progress(progress));
}

std::optional<std::uint64_t> declared_total(const std::optional<std::string>& content_length) {
  // A missing or empty header means the total is unknown.
  if (!content_length || content_length->empty()) return std::nullopt;
  for (const char c : *content_length) {
    // Any blank, control or non-ASCII byte makes the value unusable rather than partly read.
    if (c < '!' || c > '~') return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* end = content_length->data() + content_length->size();
  const auto [stop, error] = std::from_chars(content_length->data(), end, value);
  // Refuses trailing text such as "12abc", and values above 2^64-1 (from_chars reports them as out
  // of range).
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

Status download_release(const LauncherUpdater& updater, const AvailableUpdate& update, const std::filesystem::path& file,
                        const ProgressSink& progress, std::uint64_t cap) {
  auto out = create_new_file(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!out) return fail(out.error().text);
  // Holds a reference to `file` and removes it on every return unless `keep` is set. The error is
  // ignored so the cleanup itself cannot fail.
  struct RemoveUnlessKept {
    const std::filesystem::path& file;
    bool keep = false;
    ~RemoveUnlessKept() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(file, ignored);
    }
  } cleanup{file};

  HttpClientOptions client_options;
  // A slow connection may take long for a whole release; only a silent one is given up.
  client_options.request_timeout = std::chrono::milliseconds(0);
  client_options.connect_timeout = updater.time_limit;
  client_options.stall_timeout = updater.time_limit;
  client_options.user_agent = updater_user_agent(updater.current_version);
  client_options.system_trust_store = true;
  HttpClient client(client_options);

  std::optional<std::uint64_t> total;
  std::uint64_t done = 0;
  GetOptions get_options;
  get_options.headers = {"Accept: application/octet-stream"};
  get_options.max_bytes = cap;
  // The total is set when the answer head arrives; without a usable Content-Length it stays
  // unknown.
  get_options.on_head = [&total](const HttpAnswerHead& head) { total = declared_total(head.content_length); };
  const HttpChunkSink sink = [&](std::string_view chunk) -> Status {
    // `done` counts received bytes and is reported before the chunk is written.
    done += chunk.size();
    progress(LauncherUpdateProgress{done, total, false});
    return write_whole(out->get(), chunk);
  };
  auto response = client.get_streaming(update.download_url, sink, get_options);
  if (!response) return fail(response.error().text);
  // A non-2xx status becomes the failure, and the guard removes what was written.
  if (!response->ok()) return fail("Download request failed with status: " + status_text(response->status));
  if (auto flushed = flush_file(out->get()); !flushed) return flushed;
  // The closing event carries done 0 and no total; only `finished` matters in it.
  progress(LauncherUpdateProgress{0, std::nullopt, true});
  // Set last, so a failed flush or anything before it still removes the file.
  cleanup.keep = true;
  return {};
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version) {
  std::optional<std::string_view> signed_version;
  std::string_view rest = trusted_comment;
  // Walks the tab-separated fields, and the first one starting with "version:" wins.
  // "timestamp:1\tversion:v1.2.0" yields "v1.2.0".
  while (true) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(version_field)) {
      signed_version = field.substr(version_field.size());
      break;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // Without the signed version an older, validly signed release could be announced as newer.
  if (!signed_version) return fail("the update's signature does not name the version it was signed for");
  const auto signed_semver = parse_semver(without_leading_v(*signed_version));
  const auto announced_semver = parse_semver(without_leading_v(announced_version));
  // The versions are compared as parsed versions when both parse, so "v1.2.0" matches "1.2.0";
  // otherwise they must match byte for byte.
  const bool same = signed_semver && announced_semver ? *signed_semver == *announced_semver
                                                       : *signed_version == announced_version;
  if (same) return {};
  return fail("The update was signed for version " + std::string(*signed_version) +
              " but the update endpoint announced version " + std::string(announced_version) +
              ". The endpoint response may have been tampered with to force installing a different release.");
}

Status verify_release(const std::filesystem::path& file, const AvailableUpdate& update, std::string_view pubkey) {
  auto comment = verify_minisign_file(file, update.signature, pubkey, release_download_cap);
  if (!comment) return fail(comment.error());
  return check_signed_version(*comment, update.version);
}

}  // namespace vessmark
