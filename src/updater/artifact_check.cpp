// The two checks of data against a manifest's artifact: bytes in memory and a file on disk.
#include <sys/stat.h>

#include "core/sha256.hpp"
#include "updater/client_manifest.hpp"

namespace vessmark {
namespace {

bool same_digest(std::string_view computed_lower, std::string_view expected) {
  if (computed_lower.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != computed_lower[i]) return false;
  }
  return true;
}

}  // namespace

Status check_artifact_size(std::uint64_t byte_count, const Artifact& artifact) {
  if (byte_count == artifact.size) return {};
  return fail(artifact.path + " is " + std::to_string(byte_count) + " bytes, the manifest says " +
              std::to_string(artifact.size));
}

Status check_artifact_digest(std::string_view computed_sha256, const Artifact& artifact) {
  if (!same_digest(computed_sha256, artifact.sha256)) return fail(artifact.path + " failed its sha256 check");
  return {};
}

Status check_artifact_bytes(std::string_view bytes, const Artifact& artifact) {
  // The size comes first, so bytes of the wrong length are never hashed.
  if (auto sized = check_artifact_size(bytes.size(), artifact); !sized) return sized;
  return check_artifact_digest(sha256_hex(bytes), artifact);
}

bool file_matches_artifact(const std::filesystem::path& path, const Artifact& artifact) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != artifact.size) return false;
  // Streamed rather than read whole: the answer is the same and large files stay out of memory.
  auto digest = sha256_file_hex(path);
  return digest && same_digest(*digest, artifact.sha256);
}

}  // namespace vessmark
