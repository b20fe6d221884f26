/*
 * Reads and writes a channel's installed record: one field spec drives parsing, while writing
 * builds the same three keys by hand, so a field added to Installed needs adding to both json_spec
 * and write_installed_record_json.
 */
#include "updater/installed_record.hpp"

#include "core/file_io.hpp"
#include "core/json_writer.hpp"

namespace vessmark {

const json::RecordSpec<Installed>& Installed::json_spec() {
  using json::field;
  using json::Presence;
  // Only revision is required; a record lacking previous or failures still reads, keeping their
  // defaults.
  static const json::RecordSpec<Installed> spec{
      "Installed",
      {
          field("revision", &Installed::revision, Presence::required),
          field("previous", &Installed::previous, Presence::defaulted),
          field("failures", &Installed::failures, Presence::defaulted),
      }};
  return spec;
}

json::ReadResult<Installed> parse_installed_record(std::string_view text) {
  return json::read_record_text(text, Installed::json_spec());
}

std::optional<Installed> read_installed_record(const std::filesystem::path& root) {
  auto text = read_file(root / installed_file_name, record_file_cap);
  if (!text) return std::nullopt;
  // A file that cannot be read and one that does not parse both give nullopt, so callers cannot
  // tell a missing record from a damaged one.
  auto record = parse_installed_record(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::string write_installed_record_json(const Installed& record) {
  json::Ordered value = json::Ordered::object();
  value["revision"] = record.revision;
  value["previous"] = json::optional_value(record.previous);
  value["failures"] = record.failures;
  return json::write_pretty(value);
}

Status write_installed_record(const std::filesystem::path& root, const Installed& record) {
  return replace_file_durably(root / installed_file_name, write_installed_record_json(record));
}

}  // namespace vessmark
