#pragma once
// The signed client manifest: one revision's name and every file of it with size and digest.
// A copy, `.manifest.json`, marks a revision folder as complete.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace vessmark {

inline constexpr const char* manifest_copy_name = ".manifest.json";
// A revision is staged in the channel folder under its name followed by this suffix.
inline constexpr const char* staging_suffix = ".partial";

struct Artifact {
  std::string path;
  std::optional<std::string> url;  // when absent, `path` is resolved against the manifest's address
  std::string sha256;              // 64 hexadecimal digits, either letter case
  std::uint64_t size = 0;

  bool operator==(const Artifact&) const = default;
  static const json::RecordSpec<Artifact>& json_spec();
};

struct ClientManifest {
  std::string revision;
  std::optional<std::uint32_t> client;
  std::vector<Artifact> artifacts;
  std::optional<std::string> source;  // in a copy: the address the manifest was fetched from

  bool operator==(const ClientManifest&) const = default;
  static const json::RecordSpec<ClientManifest>& json_spec();
};

// Any thread, for all of these.
// Reads a manifest text; the error text ends with " at line L column C".
Result<ClientManifest> read_client_manifest(std::string_view text);
// The checks a manifest must pass before it is used, in order; the first failure's text.
Status validate_client_manifest(const ClientManifest& manifest);
// 1 to 64 of ASCII letters, digits, ".", "_", "-", not starting with ".": safe as a folder name;
// and not one of the channel folder's own entries (see is_channel_entry_name).
bool is_valid_revision_name(std::string_view name);
// A name the channel folder uses beside its revisions: the record, its temporary file, or a staging
// folder. A revision of that name would replace the record or be removed as a failed staging.
bool is_channel_entry_name(std::string_view name);
// A relative path of plain names that stays inside the revision folder (see the .cpp).
bool is_valid_artifact_path(std::string_view path);
// The pretty text of `.manifest.json`.
std::string write_manifest_copy_json(const ClientManifest& manifest);

// The two halves of check_artifact_bytes for data that was hashed as it streamed by: the byte
// count, then the lower-case digest compared without regard to the manifest's letter case.
Status check_artifact_size(std::uint64_t byte_count, const Artifact& artifact);
Status check_artifact_digest(std::string_view computed_sha256, const Artifact& artifact);
// The failure of a transfer stopped after `bytes_read` bytes, more than the artifact's size, with
// more still coming: "{path} is more than {bytes_read} bytes, the manifest says {size}".
Status artifact_longer_than(std::uint64_t bytes_read, const Artifact& artifact);
// Length first, then the SHA-256 digest without regard to letter case.
Status check_artifact_bytes(std::string_view bytes, const Artifact& artifact);
// Whether the file at `path` (links followed) has the artifact's exact size and digest.
bool file_matches_artifact(const std::filesystem::path& path, const Artifact& artifact);
// Copies the file at `from` (links followed; a regular file only, as file_matches_artifact reads)
// to `to`, created or replaced, and answers whether the copy has the artifact's exact size and
// digest. The bytes checked are the bytes the copy holds: they are hashed as they are written (or,
// where the file system shares blocks between the two files, read back from the copy). A copy that
// fails is removed; a link at `to` is never followed.
bool copy_matching_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        const Artifact& artifact);

}  // namespace vessmark
