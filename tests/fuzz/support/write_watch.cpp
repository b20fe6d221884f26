// The wrappers of write_watch.hpp: each takes the C library's name, checks where the call lands
// while a watch is on, and hands the call to the C library's own function. Declarations come from
// the system headers, so each wrapper repeats its declaration's exception specification (__THROW).
#undef _FORTIFY_SOURCE
#include "support/write_watch.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/fuzz_support.hpp"

namespace vessmark::fuzz {
namespace {

namespace fs = std::filesystem;

struct WatchState {
  fs::path folder;  // canonical; empty while no watch is on
  std::uint64_t checked = 0;
  bool busy = false;  // inside a check: the check's own calls are not watched
};

WatchState& state() {
  static WatchState watch;
  return watch;
}

// What the system says an open file is: its path, or nothing for a pipe, socket and the like.
std::optional<fs::path> fd_path(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
  if (size <= 0 || target[0] != '/') return std::nullopt;
  return fs::path(std::string(target, static_cast<std::size_t>(size)));
}

// The path as the system resolves it: every link on the way followed (the last one only when the
// call follows it), ".." taken from where the system really is. Parts that do not exist yet are
// taken as they are written.
fs::path resolve(const fs::path& path, bool follow_last, int depth = 0) {
  fs::path at = "/";
  std::vector<fs::path> parts(path.begin(), path.end());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string part = parts[i].string();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    struct stat info {};
    const bool last = i + 1 == parts.size();
    if ((!last || follow_last) && depth < 40 && ::lstat(next.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      const fs::path target = fs::read_symlink(next);
      at = resolve(target.is_absolute() ? target : at / target, true, depth + 1);
    } else {
      at = next;
    }
  }
  return at;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path rest = path.lexically_relative(folder);
  return !rest.empty() && rest != "." && *rest.begin() != "..";
}

class Busy {
 public:
  Busy() : was_(state().busy) { state().busy = true; }
  ~Busy() { state().busy = was_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  bool was_;
};

void check_path(int folder_fd, const char* path, bool follow_last, const char* call) {
  WatchState& watch = state();
  if (watch.folder.empty() || watch.busy || path == nullptr) return;
  const Busy busy;
  ++watch.checked;
  fs::path whole = path;
  if (whole.is_relative()) {
    const auto base = folder_fd == AT_FDCWD ? std::optional<fs::path>(fs::current_path()) : fd_path(folder_fd);
    whole = base.value_or(fs::path("/unknown-folder")) / whole;
  }
  const fs::path resolved = resolve(whole, follow_last);
  expect(inside(resolved, watch.folder), "the unpack changes the file system only inside its folder",
         std::string(call) + " " + path + " -> " + resolved.string());
}

// Writes through an open file count where the file is a file or folder (not a terminal or pipe).
void check_fd(int fd, const char* call) {
  WatchState& watch = state();
  if (watch.folder.empty() || watch.busy) return;
  const Busy busy;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return;
  const auto path = fd_path(fd);
  if (!path) return;
  ++watch.checked;
  expect(inside(*path, watch.folder), "the unpack writes only to files inside its folder",
         std::string(call) + " " + path->string());
}

bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }
// A creating open with O_EXCL fails on a link rather than follow it.
bool follows(int flags) { return (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL); }

template <class Function>
Function real(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "write watch: no %s in the C library\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

#define REAL(name) static const auto real_##name = ::vessmark::fuzz::real<decltype(&::name)>(#name)

int open_checked(int folder_fd, const char* path, int flags, mode_t mode, const char* call) {
  if (writes(flags)) check_path(folder_fd, path, follows(flags), call);
  REAL(openat);
  const int fd = real_openat(folder_fd, path, flags, mode);
  if (fd >= 0 && writes(flags)) check_fd(fd, call);
  return fd;
}

mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

WriteWatch::WriteWatch(const std::filesystem::path& folder) {
  expect(state().folder.empty(), "one write watch at a time");
  state().folder = fs::canonical(folder);
  state().checked = 0;
}

WriteWatch::~WriteWatch() { state().folder.clear(); }

std::uint64_t WriteWatch::checked() const { return state().checked; }

}  // namespace vessmark::fuzz

using vessmark::fuzz::check_fd;
using vessmark::fuzz::check_path;

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = vessmark::fuzz::mode_argument(flags, arguments);
  va_end(arguments);
  return vessmark::fuzz::open_checked(AT_FDCWD, path, flags, mode, "open");
}

int openat(int folder_fd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = vessmark::fuzz::mode_argument(flags, arguments);
  va_end(arguments);
  return vessmark::fuzz::open_checked(folder_fd, path, flags, mode, "openat");
}

// The same calls under their large-file names (one and the same on 64-bit systems).
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int folder_fd, const char* path, int flags, ...) __attribute__((alias("openat")));

int creat(const char* path, mode_t mode) {
  return vessmark::fuzz::open_checked(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, "creat");
}

// Most wrappers check one path (`path`, from the working folder or from `folder_fd`) or one open
// file (`fd`) and pass the call on as it came.
#define PATH_CALL(name, follow, parameters, ...)     \
  int name parameters __THROW {                      \
    check_path(AT_FDCWD, path, follow, #name);       \
    REAL(name);                                      \
    return real_##name(__VA_ARGS__);                 \
  }
#define PATH_AT_CALL(name, follow, parameters, ...)  \
  int name parameters __THROW {                      \
    check_path(folder_fd, path, follow, #name);      \
    REAL(name);                                      \
    return real_##name(__VA_ARGS__);                 \
  }
#define FD_CALL(type, name, exceptions, parameters, ...) \
  type name parameters exceptions {                      \
    check_fd(fd, #name);                                 \
    REAL(name);                                          \
    return real_##name(__VA_ARGS__);                     \
  }

PATH_CALL(mkdir, false, (const char* path, mode_t mode), path, mode)
PATH_AT_CALL(mkdirat, false, (int folder_fd, const char* path, mode_t mode), folder_fd, path, mode)
PATH_CALL(mknod, false, (const char* path, mode_t mode, dev_t device), path, mode, device)
PATH_AT_CALL(mknodat, false, (int folder_fd, const char* path, mode_t mode, dev_t device), folder_fd, path, mode, device)
PATH_CALL(mkfifo, false, (const char* path, mode_t mode), path, mode)
PATH_CALL(symlink, false, (const char* target, const char* path), target, path)
PATH_AT_CALL(symlinkat, false, (const char* target, int folder_fd, const char* path), target, folder_fd, path)
PATH_CALL(unlink, false, (const char* path), path)
PATH_AT_CALL(unlinkat, false, (int folder_fd, const char* path, int flags), folder_fd, path, flags)
PATH_CALL(rmdir, false, (const char* path), path)
PATH_CALL(chmod, true, (const char* path, mode_t mode), path, mode)
PATH_CALL(lchmod, false, (const char* path, mode_t mode), path, mode)
PATH_AT_CALL(fchmodat, (flags & AT_SYMLINK_NOFOLLOW) == 0, (int folder_fd, const char* path, mode_t mode, int flags),
             folder_fd, path, mode, flags)
PATH_CALL(chown, true, (const char* path, uid_t owner, gid_t group), path, owner, group)
PATH_CALL(lchown, false, (const char* path, uid_t owner, gid_t group), path, owner, group)
PATH_CALL(truncate, true, (const char* path, off_t size), path, size)
PATH_AT_CALL(utimensat, (flags & AT_SYMLINK_NOFOLLOW) == 0,
             (int folder_fd, const char* path, const struct timespec times[2], int flags), folder_fd, path, times, flags)

FD_CALL(int, futimens, __THROW, (int fd, const struct timespec times[2]), fd, times)
FD_CALL(int, fchmod, __THROW, (int fd, mode_t mode), fd, mode)
FD_CALL(int, fchown, __THROW, (int fd, uid_t owner, gid_t group), fd, owner, group)
FD_CALL(int, ftruncate, __THROW, (int fd, off_t size), fd, size)
FD_CALL(int, fallocate, , (int fd, int mode, off_t offset, off_t size), fd, mode, offset, size)
FD_CALL(ssize_t, write, , (int fd, const void* bytes, size_t size), fd, bytes, size)
FD_CALL(ssize_t, pwrite, , (int fd, const void* bytes, size_t size, off_t offset), fd, bytes, size, offset)
FD_CALL(ssize_t, pwrite64, , (int fd, const void* bytes, size_t size, off64_t offset), fd, bytes, size, offset)
FD_CALL(ssize_t, writev, , (int fd, const struct iovec* pieces, int count), fd, pieces, count)
FD_CALL(ssize_t, pwritev, , (int fd, const struct iovec* pieces, int count, off_t offset), fd, pieces, count, offset)

// Calls with two paths: a hard link makes what it names reachable from where it is, and a rename
// moves it, so both ends must be inside.
int link(const char* from, const char* to) __THROW {
  check_path(AT_FDCWD, from, false, "link");
  check_path(AT_FDCWD, to, false, "link");
  REAL(link);
  return real_link(from, to);
}

int linkat(int from_fd, const char* from, int to_fd, const char* to, int flags) __THROW {
  check_path(from_fd, from, (flags & AT_SYMLINK_FOLLOW) != 0, "linkat");
  check_path(to_fd, to, false, "linkat");
  REAL(linkat);
  return real_linkat(from_fd, from, to_fd, to, flags);
}

int rename(const char* from, const char* to) __THROW {
  check_path(AT_FDCWD, from, false, "rename");
  check_path(AT_FDCWD, to, false, "rename");
  REAL(rename);
  return real_rename(from, to);
}

int renameat(int from_fd, const char* from, int to_fd, const char* to) __THROW {
  return renameat2(from_fd, from, to_fd, to, 0);
}

int renameat2(int from_fd, const char* from, int to_fd, const char* to, unsigned int flags) __THROW {
  check_path(from_fd, from, false, "renameat2");
  check_path(to_fd, to, false, "renameat2");
  REAL(renameat2);
  return real_renameat2(from_fd, from, to_fd, to, flags);
}

int fchownat(int folder_fd, const char* path, uid_t owner, gid_t group, int flags) __THROW {
  if ((flags & AT_EMPTY_PATH) != 0 && *path == '\0') {
    check_fd(folder_fd, "fchownat");
  } else {
    check_path(folder_fd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, "fchownat");
  }
  REAL(fchownat);
  return real_fchownat(folder_fd, path, owner, group, flags);
}

}  // extern "C"
