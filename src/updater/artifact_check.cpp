// The two checks of data against a manifest's artifact: bytes in memory and a file on disk.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/ascii.hpp"
#include "core/file_io.hpp"

#include "core/sha256.hpp"
#include "updater/client_manifest.hpp"

namespace vessmark {
namespace {

bool same_digest(std::string_view computed_lower, std::string_view expected) {
  if (computed_lower.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (to_ascii_lower(expected[i]) != computed_lower[i]) return false;
  }
  return true;
}

}  // namespace

Status check_artifact_size(std::uint64_t byte_count, const Artifact& artifact) {
  if (byte_count == artifact.size) return {};
  return fail(artifact.path + " is " + std::to_string(byte_count) + " bytes, the manifest says " +
              std::to_string(artifact.size));
}

Status artifact_longer_than(std::uint64_t bytes_read, const Artifact& artifact) {
  return fail(artifact.path + " is more than " + std::to_string(bytes_read) + " bytes, the manifest says " +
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

namespace {

// Copies all of `from` into `to` through one buffer, hashing what is written; the byte count and
// the digest are checked against the artifact. A file that grew past its size fails at once.
bool copy_and_check(int from, int to, const Artifact& artifact) {
  // The buffer stays with its thread: copying thousands of files costs no fresh memory each.
  thread_local std::vector<char> buffer(std::size_t{1} << 18);
  Sha256Hasher hasher;
  std::uint64_t copied = 0;
  while (true) {
    const ssize_t count = ::read(from, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) break;
    copied += static_cast<std::uint64_t>(count);
    if (copied > artifact.size) return false;
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
    hasher.update(bytes);
    if (!write_whole(to, bytes)) return false;
  }
  return copied == artifact.size && check_artifact_digest(hasher.finish_hex(), artifact);
}

}  // namespace

bool copy_matching_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        const Artifact& artifact) {
  auto source = open_regular_file(from);
  // The size comes first: a file of another length is never read.
  if (!source || source->size != artifact.size) return false;
  // Always a new file: whatever sat at this path (an earlier artifact of the same name, a link) is
  // replaced, never written through.
  auto target = create_file_anew(to, std::filesystem::perms(0644));
  if (!target) return false;
  bool matches = false;
  if (::ioctl(target->get(), FICLONE, source->file.get()) == 0) {
    matches = close_file(std::move(*target)) && file_matches_artifact(to, artifact);
  } else {
    matches = copy_and_check(source->file.get(), target->get(), artifact);
    // The copy sets out for the disk at once; the install waits for it only before the swap.
    if (matches) start_write_back(target->get());
    matches = matches && close_file(std::move(*target));
  }
  if (!matches) ::unlink(to.c_str());
  return matches;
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
