// One artifact fetched straight into its staging file, checked as it streams by.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "updater/revision_install.hpp"

namespace vessmark {
namespace {

// The staging file, closed and (unless kept) removed whatever way the download ends.
class StagingFile {
 public:
  explicit StagingFile(std::filesystem::path path) : path_(std::move(path)) {
    // Always a new file: whatever sat at this path (a link to an installed file among them) is
    // left as it was.
    ::unlink(path_.c_str());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) error_ = errno;
  }
  ~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!keep_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  std::optional<std::string> open_error() const {
    if (fd_ >= 0) return std::nullopt;
    return io_text(error_);
  }
  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return fail(io_text(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return {};
  }
  Status close_and_keep() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(io_text(errno));
    keep_ = true;
    return {};
  }

 private:
  std::string io_text(int error) const { return path_.string() + ": " + os_error_text(error); }

  std::filesystem::path path_;
  int fd_ = -1;
  int error_ = 0;
  bool keep_ = false;
};

}  // namespace

Status download_artifact(HttpClient& client, const std::string& url, const Artifact& artifact,
                         const std::filesystem::path& destination) {
  StagingFile file(destination);
  if (auto error = file.open_error()) return fail(*error);

  Sha256Hasher hasher;
  std::uint64_t received = 0;
  // The cut-off sits at the declared size: a server that sends more is stopped right there
  // instead of filling the disk. The count then says how much had arrived when it was stopped.
  const HttpChunkSink sink = [&](std::string_view chunk) -> Status {
    received += chunk.size();
    if (received > artifact.size) return check_artifact_size(received, artifact);
    hasher.update(chunk);
    return file.write(chunk);
  };
  auto response = client.get_streaming(url, sink);
  if (!response) {
    // The sink's own refusal (too many bytes, a failed write) is the whole story.
    if (response.error().kind == HttpErrorKind::sink) return fail(response.error().text);
    return fail(url + ": " + response.error().text);
  }
  if (!response->ok()) return fail(url + " answered " + status_text(response->status));
  if (auto sized = check_artifact_size(received, artifact); !sized) return sized;
  if (auto digest = check_artifact_digest(hasher.finish_hex(), artifact); !digest) return digest;
  return file.close_and_keep();
}

}  // namespace vessmark
