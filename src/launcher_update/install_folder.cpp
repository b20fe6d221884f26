#include "launcher_update/install_folder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "platform/process_watch.hpp"

namespace vessmark {
namespace {

// Whether this process must wait for `parent`: it runs from "{staging}/{name}", where the swap put
// the old launcher's folder, or none of its threads has a program any more and it is ending, in which
// case where it ran from cannot be told, it may well be the old launcher, and its end is near.
bool parent_to_await(pid_t parent, const std::filesystem::path& folder) {
  const auto parent_program = process_program(parent);
  const auto parent_folder = parent_program ? std::optional(parent_program->parent_path()) : std::nullopt;
  if (!parent_folder) return process_is_ending(parent);
  return parent_folder->filename() == folder.filename() &&
         parent_folder->parent_path().parent_path() == folder.parent_path() &&
         parent_folder->parent_path().filename().string().starts_with(staging_prefix(folder));
}

}  // namespace

std::string staging_prefix(const std::filesystem::path& folder) { return "." + folder.filename().string() + ".update-"; }

bool is_marked(const std::filesystem::path& folder) {
  struct stat info {};
  return ::lstat((folder / release_marker_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<InstallFolder> find_install_folder(const std::filesystem::path& executable) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(executable, error);
  if (error) return fail("the launcher's own file cannot be found: " + error.message());
  const std::filesystem::path folder = file.parent_path();
  if (!is_marked(folder)) {
    return fail("this launcher was not installed from a release archive, so it cannot replace itself");
  }
  if (folder.parent_path() == folder || ::access(folder.c_str(), W_OK) != 0 ||
      ::access(folder.parent_path().c_str(), W_OK) != 0) {
    return fail("the launcher's folder " + folder.string() + " cannot be changed by this user, so it cannot replace itself");
  }
  // In a folder with the sticky bit (a shared one, like /tmp) only the owner of an entry or of the
  // folder may rename the entry: the swap would fail, and only after the whole download.
  struct stat around {};
  struct stat own {};
  if (::geteuid() != 0 && ::stat(folder.parent_path().c_str(), &around) == 0 && ::stat(folder.c_str(), &own) == 0 &&
      (around.st_mode & S_ISVTX) != 0 && around.st_uid != ::geteuid() && own.st_uid != ::geteuid()) {
    return fail("the launcher's folder " + folder.string() + " cannot be changed by this user, so it cannot replace itself");
  }
  return InstallFolder{folder, file.filename().string()};
}

Result<std::filesystem::path> make_staging_folder(const InstallFolder& install) {
  std::string pattern = (install.folder.parent_path() / (staging_prefix(install.folder) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return std::filesystem::path(pattern);
}

Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(os_error_text(errno));
  return {};
}

void remove_replaced_folders(const std::filesystem::path& executable) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(executable, error).parent_path();
  if (error || !is_marked(folder)) return;
  const std::string prefix = staging_prefix(folder);
  // Without exceptions: this runs in the setup hook, where a throw would end the launcher.
  std::filesystem::directory_iterator entries(folder.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path path = entries->path();
    const std::string name = path.filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    struct stat info {};
    // Only real folders of this user: never a link someone put there.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

ReplacedLauncher await_replaced_launcher(const std::filesystem::path& executable, std::chrono::milliseconds limit) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(executable, error).parent_path();
  if (error || !is_marked(folder)) return ReplacedLauncher::none;
  const pid_t parent = ::getppid();
  // Taken before the parent is looked at, so that it names this very process even when the number
  // goes to another one once the parent has ended.
  const FileDescriptor watch = watch_process_end(parent);
  const bool replaced = parent_to_await(parent, folder);
  // Once this process has another parent, the old one has ended, and what was read may be another
  // process's that got its number.
  if (::getppid() != parent || !replaced) return ReplacedLauncher::none;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (watch) {
    pollfd wait{watch.get(), POLLIN, 0};
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ReplacedLauncher::running;
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready > 0) return ReplacedLauncher::ended;
      if (ready == 0) return ReplacedLauncher::running;
      if (errno != EINTR) break;
    }
  }
  // Without pidfd: the old launcher has ended once this process has another parent.
  while (::getppid() == parent) {
    if (std::chrono::steady_clock::now() >= deadline) return ReplacedLauncher::running;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ReplacedLauncher::ended;
}

}  // namespace vessmark
