#include "core/durable_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

MakeResult<FileDescriptor> create_new_file(const std::filesystem::path& path, std::filesystem::perms permissions) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_of(permissions)));
  if (!file) return make_failed(errno);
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

Status write_new_file_durably(const std::filesystem::path& file, std::string_view bytes,
                              std::filesystem::perms permissions) {
  auto out = create_new_file(file, permissions);
  if (!out) return fail(std::move(out.error().text));
  if (auto written = write_whole(out->get(), bytes); !written) return written;
  if (auto flushed = flush_file(out->get()); !flushed) return flushed;
  return sync_folder(file.parent_path());
}

}  // namespace vessmark
