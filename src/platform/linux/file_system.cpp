// The file system's facts on Linux: lstat and faccessat for facts and rights, mkdtemp for a private
// folder, renameat2 with RENAME_EXCHANGE to swap two folders, and flock on a folder's own handle for
// an install's hold on it.
#include "platform/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"

namespace vessmark {

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0) return std::nullopt;
  return FileFacts{.folder = S_ISDIR(facts.st_mode),
                   .regular_file = S_ISREG(facts.st_mode),
                   .own = facts.st_uid == ::geteuid(),
                   .identity = std::to_string(facts.st_dev) + " " + std::to_string(facts.st_ino)};
}

// Every check of what this user may do asks for the effective user, the one that owns what this
// process makes and whose rights the system applies.
bool may_change_entries(const std::filesystem::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool may_rename(const std::filesystem::path& entry) {
  const std::filesystem::path folder = entry.parent_path();
  if (folder.empty() || folder == entry || !may_change_entries(folder)) return false;
  // In a folder with the sticky bit (a shared one, like /tmp) only the owner of an entry or of the
  // folder may rename the entry.
  struct stat around {};
  struct stat own {};
  return ::geteuid() == 0 || ::stat(folder.c_str(), &around) != 0 || ::stat(entry.c_str(), &own) != 0 ||
         (around.st_mode & S_ISVTX) == 0 || around.st_uid == ::geteuid() || own.st_uid == ::geteuid();
}

bool may_run(const std::filesystem::path& program) {
  return ::faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> read_own_small_file(const std::filesystem::path& path, std::size_t limit) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  if (!file || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  std::string text(limit, '\0');
  const ssize_t size = ::read(file.get(), text.data(), text.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= limit) return std::nullopt;
  text.resize(static_cast<std::size_t>(size));
  return text;
}

std::string this_user_text() { return std::to_string(::geteuid()); }

Result<std::filesystem::path> make_private_unique_folder(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return std::filesystem::path(pattern);
}

namespace {

// 0 once the two have changed places, else the system's error number.
int exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

}  // namespace

Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (const int error = exchange(a, b); error != 0) return fail(os_error_text(error));
  return {};
}

Result<bool> exchange_folders_where_supported(const std::filesystem::path& a, const std::filesystem::path& b) {
  const int error = exchange(a, b);
  // A file system without the exchange refuses the flag itself (EINVAL, as renameat2(2) says; a
  // user-space file system may answer EOPNOTSUPP, which the kernel passes on), and a kernel
  // without the call has none (ENOSYS). Nothing else means that there is no exchange here.
  if (error == EINVAL || error == EOPNOTSUPP || error == ENOSYS) return false;
  if (error != 0) return fail(os_error_text(error));
  return true;
}

Result<std::optional<FileDescriptor>> lock_folder(const std::filesystem::path& folder) {
  // Without blocking and never through a link: only a folder is held.
  FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!handle) return fail(os_error_text(errno));
  while (::flock(handle.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileDescriptor>();
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  // Another may have taken the folder away and put another under its name between the open and the
  // hold: only the folder the name gives now counts.
  struct stat held {};
  struct stat named {};
  if (::fstat(handle.get(), &held) != 0) return fail(os_error_text(errno));
  if (::lstat(folder.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return std::optional<FileDescriptor>();
  }
  return std::optional<FileDescriptor>(std::move(handle));
}

Result<std::optional<FileDescriptor>> make_locked_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::optional<FileDescriptor> earlier;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) {
    auto held = lock_folder(folder);
    // An install of another launcher fills it: it stays that install's.
    if (held && !*held) return std::optional<FileDescriptor>();
    if (held) earlier = std::move(*held);
  }
  // What an earlier install left is never trusted; a part that cannot go stays, to be written over.
  std::filesystem::remove_all(folder, error);
  earlier.reset();
  std::filesystem::create_directories(folder.parent_path(), error);
  // Open to this user alone: others cannot open it, and so cannot hold it either.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int made = errno;
    if (made != EEXIST || !std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) {
      return fail(os_error_text(made));
    }
  }
  return lock_folder(folder);
}

}  // namespace vessmark
