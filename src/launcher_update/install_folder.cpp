#include "launcher_update/install_folder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "core/file_io.hpp"
#include "core/os_error.hpp"

namespace vessmark {
namespace {

std::string staging_prefix(const std::filesystem::path& folder) { return "." + folder.filename().string() + ".update-"; }

bool is_marked(const std::filesystem::path& folder) {
  struct stat info {};
  return ::lstat((folder / release_marker_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder a process runs from, when the system tells it.
std::optional<std::filesystem::path> process_folder(pid_t pid) {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  // A running file whose folder was renamed keeps its new path; one that was removed gets this.
  std::string text = exe.string();
  if (constexpr std::string_view deleted = " (deleted)"; text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text).parent_path();
}

}  // namespace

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

void await_replaced_launcher(const std::filesystem::path& executable, std::chrono::milliseconds limit) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(executable, error).parent_path();
  if (error || !is_marked(folder)) return;
  const pid_t parent = ::getppid();
  const auto parent_folder = process_folder(parent);
  // The old launcher runs from "{staging}/{name}" once the folders were exchanged.
  if (!parent_folder || parent_folder->filename() != folder.filename() ||
      parent_folder->parent_path().parent_path() != folder.parent_path() ||
      !parent_folder->parent_path().filename().string().starts_with(staging_prefix(folder))) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, parent, 0)));
  if (watch) {
    pollfd wait{watch.get(), POLLIN, 0};
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready >= 0 || errno != EINTR) return;
    }
  }
  // Without pidfd: the old launcher has ended once this process has another parent.
  while (::getppid() == parent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vessmark
