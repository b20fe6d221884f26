#include "launcher_update/install_folder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "core/file_io.hpp"
#include "core/os_error.hpp"

namespace vessmark {
namespace {

// The folder of the program that a /proc link names, when the system tells it.
std::optional<std::filesystem::path> linked_folder(const std::filesystem::path& link) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink(link, error);
  if (error) return std::nullopt;
  // A running file whose folder was renamed keeps its new path; one that was removed gets this.
  std::string text = exe.string();
  if (constexpr std::string_view deleted = " (deleted)"; text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text).parent_path();
}

// The folder that `pid` runs its program from. A process that ends lets go of its memory thread by
// thread, and a thread without memory has no program link any more: the first thread of a launcher
// that is ending often has none, while the thread that started this process still has one.
std::optional<std::filesystem::path> process_folder(pid_t pid) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  if (auto folder = linked_folder(process / "exe")) return folder;
  constexpr int threads_looked_at = 4096;
  std::error_code error;
  std::filesystem::directory_iterator threads(process / "task", error);
  for (int looked = 0; !error && threads != std::filesystem::directory_iterator() && looked < threads_looked_at;
       threads.increment(error), ++looked) {
    if (auto folder = linked_folder(threads->path() / "exe")) return folder;
  }
  return std::nullopt;
}

// Whether `pid` has begun to end: the kernel's "exiting" flag (PF_EXITING) of its first thread, the
// ninth field of its stat line. The second field, the program's name in parentheses, may itself
// hold blanks and parentheses, so the fields are counted from the last ')'.
bool process_ending(pid_t pid) {
  constexpr unsigned long exiting_flag = 0x4;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return false;
  char line[1024];
  const ssize_t size = ::read(file.get(), line, sizeof line - 1);
  if (size <= 0) return false;
  line[size] = '\0';
  const char* name_end = std::strrchr(line, ')');
  if (name_end == nullptr) return false;
  char state = 0;
  long skipped[5] = {};
  unsigned long flags = 0;
  if (std::sscanf(name_end + 1, " %c %ld %ld %ld %ld %ld %lu", &state, &skipped[0], &skipped[1], &skipped[2],
                  &skipped[3], &skipped[4], &flags) != 7) {
    return false;
  }
  return (flags & exiting_flag) != 0;
}

// Whether this process must wait for `parent`: it runs from "{staging}/{name}", where the swap put
// the old launcher's folder, or none of its threads has a program any more and it is ending, in which
// case where it ran from cannot be told, it may well be the old launcher, and its end is near.
bool parent_to_await(pid_t parent, const std::filesystem::path& folder) {
  const auto parent_folder = process_folder(parent);
  if (!parent_folder) return process_ending(parent);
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
  FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, parent, 0)));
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
