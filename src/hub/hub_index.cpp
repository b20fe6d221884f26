/*
 * Maps the hub index JSON onto HubFile, HubPlugin and HubIndex records through static specs that
 * are built once, and checks entries rule by rule: id, version syntax, known permissions, file
 * count, total size, path and hash shape, and a manifest.
 */
#include "hub/hub_index.hpp"

#include "hub/plugin_manifest.hpp"

namespace vessmark {
namespace {

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '-' ||
         c == '.';
}

// A version has 1 to 32 characters from letters, digits, "+", "-" and ".", and must not begin with
// "."; "1.2.0-beta+3" passes, while "" and ".1" fail.
bool is_valid_hub_version(std::string_view version) {
  if (version.empty() || version.size() > 32 || version.front() == '.') return false;
  for (char c : version) {
    if (!is_version_char(c)) return false;
  }
  return true;
}

}  // namespace

const json::RecordSpec<HubFile>& HubFile::json_spec() {
  static const json::RecordSpec<HubFile> spec{"HubFile",
                                              {json::field("path", &HubFile::path), json::field("size", &HubFile::size),
                                               json::field("sha256", &HubFile::sha256)}};
  return spec;
}

const json::RecordSpec<HubPlugin>& HubPlugin::json_spec() {
  using json::Presence;
  // Only the fields marked defaulted may be missing from an entry; id, name, version and files
  // carry no such mark.
  static const json::RecordSpec<HubPlugin> spec{
      "HubPlugin",
      {json::field("id", &HubPlugin::id), json::field("name", &HubPlugin::name),
       json::field("version", &HubPlugin::version), json::field("author", &HubPlugin::author, Presence::defaulted),
       json::field("description", &HubPlugin::description, Presence::defaulted),
       json::field("permissions", &HubPlugin::permissions, Presence::defaulted),
       json::field("files", &HubPlugin::files)}};
  return spec;
}

const json::RecordSpec<HubIndex>& HubIndex::json_spec() {
  // An index without "plugins" reads as an empty list.
  static const json::RecordSpec<HubIndex> spec{
      "Index", {json::field("plugins", &HubIndex::plugins, json::Presence::defaulted)}};
  return spec;
}

json::ReadResult<HubIndex> read_hub_index(std::string_view text) {
  return json::read_record_text(text, HubIndex::json_spec());
}

bool is_safe_hub_file_path(std::string_view path) {
  if (!is_safe_relative_path(path)) return false;
  std::size_t start = 0;
  // The loop runs to start == size, so the piece after the last slash is checked too. An empty
  // piece is skipped, and any piece that begins with "." is refused; "a/.b" fails at ".b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start && path[start] == '.') return false;
    start = end + 1;
  }
  return true;
}

bool has_manifest_file(const std::vector<HubFile>& files) {
  for (const HubFile& file : files) {
    if (file.path == plugin_manifest_file_name) return true;
  }
  return false;
}

std::optional<std::string> validate_hub_entry(const HubPlugin& entry) {
  if (!is_valid_plugin_id(entry.id)) return "bad plugin id " + json::debug_quoted(entry.id);
  if (!is_valid_hub_version(entry.version)) return entry.id + ": bad version " + json::debug_quoted(entry.version);
  for (const std::string& permission : entry.permissions) {
    if (!is_known_permission(permission)) return entry.id + ": unknown permission " + json::debug_quoted(permission);
  }
  // An entry needs between 1 and hub_plugin_max_files files.
  if (entry.files.empty() || entry.files.size() > hub_plugin_max_files) return entry.id + ": too many or no files";
  std::uint64_t total = 0;
  for (const HubFile& file : entry.files) {
    // Compared before adding, so a sum past 2^64 counts as too large instead of wrapping.
    if (file.size > hub_plugin_max_bytes - total) return entry.id + ": too large";
    total += file.size;
  }
  for (const HubFile& file : entry.files) {
    // Only the length of the hash is checked here; its characters are compared later, as written.
    if (!is_safe_hub_file_path(file.path) || file.sha256.size() != 64) {
      return entry.id + ": bad file " + json::debug_quoted(file.path);
    }
  }
  // Because the checks run in this order, the message names the first rule that fails.
  if (!has_manifest_file(entry.files)) return entry.id + ": no manifest.json";
  return std::nullopt;
}

}  // namespace vessmark
