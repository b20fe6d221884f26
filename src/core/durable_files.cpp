#include "core/durable_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/os_error.hpp"

namespace vessmark {
namespace {

std::unexpected<MakeFailure> make_failed(int error) {
  return std::unexpected(MakeFailure{os_error_text(error), error == EEXIST});
}

mode_t mode_of(std::filesystem::perms permissions) { return static_cast<mode_t>(permissions) & 07777; }

// The folder itself, never a link in its place, for a flush of it.
Status flush_folder(const std::filesystem::path& folder, int (*flush)(int)) {
  FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle || flush(handle.get()) != 0) return fail(folder.string() + ": " + os_error_text(errno));
  return {};
}

// The folder that holds `file`: the working folder for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A name for a temporary file beside `file` that no reader of the folder takes for a record (a
// leading dot, and ".tmp" in place of the record's own ending) and that nobody can foresee: a name
// planted in advance only costs another try.

std::filesystem::path temporary_beside(const std::filesystem::path& file) {
  static std::atomic<unsigned long long> count{0};
  unsigned long long random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) random = 0;
  random ^= (static_cast<unsigned long long>(::getpid()) << 32) ^ count.fetch_add(1);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", random);
  return file.parent_path() / ("." + file.filename().string() + suffix);
}

}  // namespace

MakeResult<FileDescriptor> create_new_file(const std::filesystem::path& path, std::filesystem::perms permissions) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_of(permissions)));
  if (!file) return make_failed(errno);
  return file;
}

MakeResult<FileDescriptor> create_file_anew(const std::filesystem::path& path, std::filesystem::perms permissions) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_failed(errno);
  return create_new_file(path, permissions);
}

Result<FileDescriptor> open_for_appending(const std::filesystem::path& path, std::filesystem::perms permissions) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                             mode_of(permissions)));
  if (!file) return fail(os_error_text(errno));
  return file;
}

MakeResult<> make_folder(const std::filesystem::path& path, std::filesystem::perms permissions) {
  if (::mkdir(path.c_str(), mode_of(permissions)) == 0) return {};
  if (errno != EEXIST) return make_failed(errno);
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) return make_failed(errno);
  if (!S_ISDIR(facts.st_mode)) return make_failed(EEXIST);
  return {};
}

MakeResult<> make_link(const std::filesystem::path& path, std::string_view target) {
  if (::symlink(std::string(target).c_str(), path.c_str()) != 0) return make_failed(errno);
  return {};
}

Status write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(os_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

Status set_file_size(int fd, std::uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(os_error_text(errno));
  return {};
}

Status set_permissions(int fd, std::filesystem::perms permissions) {
  if (::fchmod(fd, mode_of(permissions)) != 0) return fail(os_error_text(errno));
  return {};
}

Status close_file(FileDescriptor file) {
  if (file && ::close(file.release()) != 0) return fail(os_error_text(errno));
  return {};
}

Status flush_file(int fd) {
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

Status sync_folder(const std::filesystem::path& folder) { return flush_folder(folder, ::fsync); }

Status flush_file_system(const std::filesystem::path& folder) { return flush_folder(folder, ::syncfs); }

// Writes `bytes` whole into the file just made at `path` (held by `out`), flushes and closes it; a
// failure on the way removes the file again, so that nothing half written stays behind.
static Status write_flushed(FileDescriptor out, const std::filesystem::path& path, std::string_view bytes) {
  Status done = write_whole(out.get(), bytes);
  if (done) done = flush_file(out.get());
  if (done) done = close_file(std::move(out));
  if (!done) ::unlink(path.c_str());
  return done;
}

Status write_new_file_durably(const std::filesystem::path& file, std::string_view bytes,
                              std::filesystem::perms permissions) {
  auto out = create_new_file(file, permissions);
  if (!out) return fail(std::move(out.error().text));
  if (auto whole = write_flushed(std::move(*out), file, bytes); !whole) return whole;
  return sync_folder(folder_of(file));
}

Status write_staged_file(const std::filesystem::path& file, std::string_view bytes, std::filesystem::perms permissions) {
  auto out = create_file_anew(file, permissions);
  if (!out) return fail(std::move(out.error().text));
  Status written = write_whole(out->get(), bytes);
  if (written) written = close_file(std::move(*out));
  if (!written) ::unlink(file.c_str());
  return written;
}

Status replace_file_durably(const std::filesystem::path& file, std::string_view bytes,
                            std::filesystem::perms permissions) {
  std::filesystem::path temporary;
  MakeResult<FileDescriptor> out = std::unexpected(MakeFailure{});
  for (int tries = 0; tries < 16; ++tries) {
    temporary = temporary_beside(file);
    out = create_new_file(temporary, permissions);
    if (out || !out.error().name_taken) break;
  }
  if (!out) return fail(std::move(out.error().text));
  // Without the flush a crash after the rename could leave an empty file under the record's name.
  if (auto whole = write_flushed(std::move(*out), temporary, bytes); !whole) return whole;
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(error));
  }
  // Without this one a power cut could bring the old name's entry back after the launcher went on.
  return sync_folder(folder_of(file));
}

}  // namespace vessmark
