/*
 * Asks the update feed for its release record, reads it, and decides whether a newer release with
 * a usable download exists. check_launcher_release fills placeholders into the feed address and
 * fetches at most 1 MiB. It parses the body once as plain JSON so syntax errors get their own
 * text, then reads it again as a record with read_launcher_release. Reading has two phases: the
 * record spec collects raw ReleaseFields, then read_launcher_release applies the rules for
 * version, name, date and URLs. choose_release_download picks the download entry, and
 * release_order compares the release with the current version.
 */
#include "launcher_update/release_feed.hpp"

#include <algorithm>
#include <array>

#include "core/http_client.hpp"
#include "core/split.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace vessmark {
namespace {

// The feed answers a small record; anything far larger is not a release feed.
constexpr std::uint64_t feed_body_cap = 1u << 20;

constexpr std::string_view fetch_failed_text = "Could not fetch a valid release JSON from the remote";

// Keys go from most to least specific, "{target}-{arch}-{bundle_type}" and then "{target}-{arch}".
// The bundle key is left out when the type is "unknown", and the lookup tries the keys in this
// order.
std::vector<std::string> platform_keys() {
  std::vector<std::string> keys;
  const std::string base = std::string(release_target) + "-" + std::string(release_arch);
  if (release_bundle_type != "unknown") keys.push_back(base + "-" + std::string(release_bundle_type));
  keys.push_back(base);
  return keys;
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// Dot-separated identifiers: numbers numerically and before words, words in ASCII order, and a
// label that runs out first sorts first. No label sorts before any label.
std::strong_ordering identifier_order(std::string_view a, std::string_view b) {
  // Comparing bools: an empty label (false) is less than a present one, and two empty labels are
  // equal.
  if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
  const auto a_parts = split_at(a, '.');
  const auto b_parts = split_at(b, '.');
  for (std::size_t i = 0; i < a_parts.size() && i < b_parts.size(); ++i) {
    const std::string_view x = a_parts[i];
    const std::string_view y = b_parts[i];
    const bool x_number = all_digits(x);
    const bool y_number = all_digits(y);
    std::strong_ordering order = std::strong_ordering::equal;
    if (x_number && y_number) {
      // Build metadata may have leading zeros; without them the longer number is the larger.
      const std::string_view x_value = x.substr(std::min(x.find_first_not_of('0'), x.size() - 1));
      const std::string_view y_value = y.substr(std::min(y.find_first_not_of('0'), y.size() - 1));
      order = x_value.size() <=> y_value.size();
      if (order == 0) order = x_value <=> y_value;
    } else if (x_number != y_number) {
      // A numeric identifier sorts before a word, so "1" < "alpha".
      order = x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = x <=> y;
    }
    if (order != 0) return order;
  }
  // When all shared parts are equal, fewer parts sorts first: "alpha" < "alpha.1".
  return a_parts.size() <=> b_parts.size();
}

std::string encode_version(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL, bytes of 0x80 and above, and '+' are percent-escaped, so "1.0.0+b1"
    // becomes "1.0.0%2Bb1".
    if (byte < 0x20 || byte == '+' || byte >= 0x7F) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again and cannot loop.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The record as read, before its rules are applied.
struct ReleaseFields {
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleasePlatform>> platforms;  // none when absent or null
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// A present `version` or `name` must be a text, never null.
json::Field<ReleaseFields> text_field(std::string_view key, std::optional<std::string> ReleaseFields::*member) {
  // The value is read into a plain string, so a null or non-text value fails instead of leaving
  // the field unset.
  return json::Field<ReleaseFields>{key,
                                    [member](json::Reader& reader, ReleaseFields& fields) -> json::ReadStatus {
                                      std::string text;
                                      if (auto read = json::read_into(reader, text); !read) return read;
                                      fields.*member = std::move(text);
                                      return {};
                                    },
                                    json::Presence::optional};
}

const json::RecordSpec<ReleasePlatform>& platform_spec() {
  static const json::RecordSpec<ReleasePlatform> spec{
      "ReleaseManifestPlatform",
      {json::field("url", &ReleasePlatform::url), json::field("signature", &ReleasePlatform::signature)}};
  return spec;
}

// `platforms`: null, or an object whose every value is a platform entry. The entries are read by
// the record reader straight from the feed's text, so a key given twice inside one is refused as it
// is at the top level (a parsed value would have kept only the last). Of a platform key given twice
// the last entry counts, as for any map.
json::ReadStatus read_platforms(json::Reader& reader, ReleaseFields& fields) {
  // A null leaves `platforms` unset, the same as an absent key.
  auto null = reader.take_null();
  if (!null) return std::unexpected(null.error());
  if (*null) return {};
  if (reader.peek_token() != '{') return std::unexpected(reader.invalid_type_of_next("a map"));
  if (auto entered = reader.enter('{'); !entered) return std::unexpected(entered.error());
  std::map<std::string, ReleasePlatform> platforms;
  for (bool first = true;; first = false) {
    auto key = reader.next_key(first);
    if (!key) return std::unexpected(key.error());
    // An empty key means the object has closed.
    if (!*key) break;
    if (auto colon = reader.expect_colon(); !colon) return std::unexpected(colon.error());
    auto platform = json::read_record(reader, platform_spec(), ReleasePlatform{});
    if (!platform) {
      json::ReadError error = std::move(platform.error());
      // The platform key is put before the error so the failing entry can be found.
      error.message = "platform " + **key + ": " + error.message;
      return std::unexpected(std::move(error));
    }
    platforms.insert_or_assign(std::move(**key), std::move(*platform));
  }
  if (auto closed = reader.end_object(); !closed) return std::unexpected(closed.error());
  reader.leave();
  fields.platforms = std::move(platforms);
  return {};
}

const json::RecordSpec<ReleaseFields>& release_spec() {
  using json::Presence;
  static const json::RecordSpec<ReleaseFields> spec{
      "RemoteRelease",
      {
          text_field("version", &ReleaseFields::version),
          text_field("name", &ReleaseFields::name),
          json::field("notes", &ReleaseFields::notes, Presence::optional),
          json::field("pub_date", &ReleaseFields::pub_date, Presence::optional),
          json::Field<ReleaseFields>{"platforms", read_platforms, Presence::optional},
          json::field("url", &ReleaseFields::url, Presence::optional),
          json::field("signature", &ReleaseFields::signature, Presence::optional),
      }};
  return spec;
}

Status check_download_url(std::string_view url) {
  // Only a parse is checked; the scheme and host are not restricted here.
  if (auto parsed = Url::parse(url); !parsed) return fail("invalid value for `url`: " + parsed.error());
  return {};
}

}  // namespace

std::string_view without_leading_v(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

// Compares major, minor, patch, then the pre-release label, with build metadata last, so 1.0.0+2
// sorts after 1.0.0+1.
std::strong_ordering release_order(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version without a pre-release label sorts after the same version with one.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = identifier_order(a.pre_release, b.pre_release); order != 0) return order;
  return identifier_order(a.build, b.build);
}

Result<std::string> feed_request_address(const Url& feed, const SemVer& current_version) {
  const std::string version = encode_version(current_version.text());
  std::string address = feed.text();
  // Both the percent-escaped and the literal brace spellings are replaced, escaped forms first.
  const std::array<std::pair<std::string_view, std::string_view>, 8> placeholders{{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", release_target},
      {"%7B%7Barch%7D%7D", release_arch},
      {"%7B%7Bbundle_type%7D%7D", release_bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", release_target},
      {"{{arch}}", release_arch},
      {"{{bundle_type}}", release_bundle_type},
  }};
  for (const auto& [from, to] : placeholders) replace_all(address, from, to);
  // The filled address is parsed again, so a substituted value that breaks it fails here.
  auto parsed = Url::parse(address);
  if (!parsed) return fail(parsed.error());
  return parsed->text();
}

Result<LauncherRelease> read_launcher_release(std::string_view text) {
  json::Reader reader(text);
  // The feed answers an object; the record reader's array form would make `version` and `name`
  // two places.
  if (reader.peek_token() != '{') {
    return fail(reader.invalid_type_of_next("struct " + std::string(release_spec().name)).text());
  }
  auto fields = json::read_record(reader, release_spec(), ReleaseFields{});
  if (fields) {
    // Text after the record makes the read fail.
    if (auto end = reader.finish(); !end) fields = std::unexpected(end.error());
  }
  if (!fields) return fail(fields.error().text());
  // `name` is another spelling of `version`: giving both gives the key twice.
  if (fields->version && fields->name) return fail(reader.positioned(json::duplicate_field("version")).text());
  if (!fields->version && !fields->name) return fail(reader.positioned(json::missing_field("version")).text());

  LauncherRelease release;
  // Exactly one of the two is present here.
  const std::string& version_text = fields->version ? *fields->version : *fields->name;
  auto version = parse_semver(without_leading_v(version_text));
  if (!version) return fail(version.error());
  release.version = std::move(*version);
  release.notes = std::move(fields->notes);
  if (fields->pub_date) {
    auto date = parse_rfc3339(*fields->pub_date);
    if (!date) return fail("invalid value for `pub_date`: " + date.error());
    release.pub_date = *date;
  }
  // With platforms, the top-level url and signature are neither needed nor used.
  if (fields->platforms) {
    // Every entry must be valid, also those this launcher never uses.
    for (const auto& [key, platform] : *fields->platforms) {
      if (auto url = check_download_url(platform.url); !url) return fail("platform " + key + ": " + url.error());
    }
    release.platforms = std::move(fields->platforms);
    return release;
  }
  // Without platforms, both url and signature are required.
  if (!fields->url) return fail("the `url` field was not set on the updater response");
  if (!fields->signature) return fail("the `signature` field was not set on the updater response");
  if (auto url = check_download_url(*fields->url); !url) return fail(url.error());
  release.url = std::move(fields->url);
  release.signature = std::move(fields->signature);
  return release;
}

Result<ReleasePlatform> choose_release_download(const LauncherRelease& release) {
  // Records from read_launcher_release without platforms always carry both fields; value_or only
  // covers records built elsewhere.
  if (!release.platforms) return ReleasePlatform{release.url.value_or(""), release.signature.value_or("")};
  const std::vector<std::string> keys = platform_keys();
  for (const std::string& key : keys) {
    if (auto found = release.platforms->find(key); found != release.platforms->end()) return found->second;
  }
  std::string tried;
  // Lists the keys tried, quoted and separated by commas.
  for (const std::string& key : keys) tried += (tried.empty() ? "\"" : ", \"") + key + "\"";
  return fail("None of the fallback platforms `[" + tried + "]` were found in the response `platforms` object");
}

std::string updater_user_agent(const SemVer& current_version) {
  return "vessmark-launcher-updater/" + current_version.text();
}

Result<std::optional<AvailableUpdate>> check_launcher_release(const LauncherUpdater& updater) {
  auto address = feed_request_address(updater.feed, updater.current_version);
  if (!address) return fail(address.error());

  HttpClientOptions client_options;
  // Unlike the download, this request is bounded as a whole.
  client_options.request_timeout = updater.time_limit;
  client_options.user_agent = updater_user_agent(updater.current_version);
  client_options.system_trust_store = true;
  HttpClient client(client_options);
  GetOptions get_options;
  get_options.headers = {"Accept: application/json"};
  get_options.max_bytes = feed_body_cap;
  auto response = client.get(*address, get_options);
  if (!response) return fail(response.error().text);
  if (!response->ok()) return fail(std::string(fetch_failed_text));
  // 204 means the feed has no update to offer.
  if (response->status == 204) return std::nullopt;

  json::Reader body(response->body);
  // A syntax error here is reported as "error decoding response body" before the record reader
  // parses the body again.
  auto document = body.read_value();
  if (document) {
    if (auto end = body.finish(); !end) document = std::unexpected(end.error());
  }
  if (!document) return fail("error decoding response body: " + document.error().text());
  auto release = read_launcher_release(response->body);
  if (!release) return fail(release.error());
  // Before the version decision: a record without a usable download fails even when not newer.
  auto download = choose_release_download(*release);
  if (!download) return fail(download.error());
  // Only a strictly greater version, build metadata included, is offered; an equal version gives
  // no update.
  if (release_order(release->version, updater.current_version) != std::strong_ordering::greater) return std::nullopt;
  return AvailableUpdate{release->version.text(), updater.current_version.text(), std::move(release->notes),
                         release->pub_date,        std::move(download->url),       std::move(download->signature)};
}

}  // namespace vessmark
