#include "core/durable_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/os_error.hpp"
#include "core/parallel_work.hpp"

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

// A failure of a step on `file`, in the form the player reads: the file, then the system's text.
std::unexpected<std::string> failed_on(const std::filesystem::path& file, std::string text) {
  return fail(file.string() + ": " + std::move(text));
}

// How many flushes of a tree wait for the disk at once. Each mostly waits for the disk, which
// takes the flushes that meet there together: past this many, the disk's own pace is all that is
// left, while on a machine busy with other work fewer leave the disk idle between them.
constexpr std::size_t flush_threads = 16;

// The digits that make a temporary's name unforeseeable, and its ending.
constexpr std::size_t temporary_digits = 16;
constexpr std::string_view temporary_ending = ".tmp";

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

// Whether `name` is one that temporary_beside gives the record named `record`.
bool is_temporary_of(std::string_view name, std::string_view record) {
  if (name.size() != 1 + record.size() + 1 + temporary_digits + temporary_ending.size()) return false;
  if (!name.starts_with('.') || name.substr(1, record.size()) != record || name[1 + record.size()] != '.') return false;
  if (!name.ends_with(temporary_ending)) return false;
  return std::ranges::all_of(name.substr(record.size() + 2, temporary_digits),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Locks the temporary just made (open as `fd`) for the save that made it, until every descriptor of
// it is closed or the process ends, however it ends. False when another save's clean-up took the
// file away before the lock came: the save tries another name. Where the file system keeps no
// locks, no clean-up can take a lock on it either, and so removes nothing.
bool hold_temporary(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat facts {};
  return ::fstat(fd, &facts) != 0 || facts.st_nlink > 0;
}

// Removes what killed saves of `file` left beside it: the temporaries of this record's name that
// are regular files and that no save holds (a save holds its own until the rename). A link, a
// folder or anything else under such a name stays, and so does everything of any other name. A
// failure only leaves a temporary for the next save.
void remove_stale_temporaries(const std::filesystem::path& file) {
  const std::string record = file.filename().string();
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder_of(file).c_str()), ::closedir);
  if (!listing) return;
  const int folder = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const char* name = entry->d_name;
    if (!is_temporary_of(name, record)) continue;
    struct stat seen {};
    if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
    // Without blocking: a name that turned into a FIFO meanwhile must not stall the save.
    FileDescriptor temporary(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!temporary || ::fstat(temporary.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) continue;
    if (::flock(temporary.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save in progress
    (void)::unlinkat(folder, name, 0);
  }
}

// Writes `bytes` whole into the file just made at `path` (held by `out`), flushes it when `flush`
// says so (else only starts its write-back), and closes it; a failure on the way removes the file
// again, so that nothing half written stays behind. A failure names `shown`, the file the caller
// writes.
Status write_closed(FileDescriptor out, const std::filesystem::path& path, std::string_view bytes, bool flush,
                    const std::filesystem::path& shown) {
  Status done = write_whole(out.get(), bytes);
  if (done && flush) done = flush_file(out.get());
  if (done && !flush) start_write_back(out.get());
  if (done) done = close_file(std::move(out));
  if (!done) {
    ::unlink(path.c_str());
    return failed_on(shown, std::move(done.error()));
  }
  return {};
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

Status make_folders_durably(const std::filesystem::path& path, std::filesystem::perms permissions) {
  // The folders to make, the outermost first: `path` and those above it up to the first one there.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path folder = path; !folder.empty(); folder = folder.parent_path()) {
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) == 0) break;
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  for (const std::filesystem::path& folder : missing) {
    if (auto made = make_folder(folder, permissions); !made) return failed_on(folder, std::move(made.error().text));
  }
  // Each new folder's name lies in the folder above it: flushed there before anything is written in it.
  for (const std::filesystem::path& folder : missing) {
    if (auto flushed = sync_folder(folder_of(folder)); !flushed) return flushed;
  }
  if (!missing.empty()) return {};
  // Nothing made: what is there must be a folder (a link to one counts, as the caller goes through it).
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return failed_on(path, os_error_text(error ? error.value() : ENOTDIR));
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

void start_write_back(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Status flush_tree(const std::filesystem::path& folder) {
  // Entries as the walk finds them, `folder` first; links and anything else but files and folders
  // are left to their folder's flush.
  struct Entry {
    std::filesystem::path path;
    bool folder = false;
  };
  std::vector<Entry> entries;
  try {
    std::error_code error;
    const auto top = std::filesystem::symlink_status(folder, error);
    if (error || !std::filesystem::is_directory(top)) {
      return failed_on(folder, error ? os_error_text(error) : os_error_text(ENOTDIR));
    }
    entries.push_back({folder, true});
    std::filesystem::recursive_directory_iterator walk(folder, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
      const auto kind = walk->symlink_status(error);
      if (error) break;
      if (std::filesystem::is_directory(kind) || std::filesystem::is_regular_file(kind)) {
        entries.push_back({walk->path(), std::filesystem::is_directory(kind)});
      }
    }
    if (error) return failed_on(folder, os_error_text(error));
  } catch (const std::bad_alloc&) {
    return failed_on(folder, "out of memory");
  }

  std::mutex guard;
  std::optional<std::string> first_failure;
  for_each_in_parallel(entries.size(), flush_threads, "disk-flush", [&](std::size_t i) {
    const Entry& entry = entries[i];
    // Without blocking and never through a link: the walk saw a file or a folder, and only that
    // is flushed, whatever may have taken its name since.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (entry.folder ? O_DIRECTORY : 0);
    FileDescriptor handle(::open(entry.path.c_str(), flags));
    if (handle && ::fsync(handle.get()) == 0) return;
    const int error = errno;
    std::lock_guard lock(guard);
    try {
      if (!first_failure) first_failure = entry.path.string() + ": " + os_error_text(error);
    } catch (const std::bad_alloc&) {
      first_failure.emplace();
    }
  });
  if (first_failure) return fail(first_failure->empty() ? folder.string() + ": out of memory" : *first_failure);
  return {};
}

Status write_new_file_durably(const std::filesystem::path& file, std::string_view bytes,
                              std::filesystem::perms permissions) {
  auto out = create_new_file(file, permissions);
  if (!out) return failed_on(file, std::move(out.error().text));
  if (auto whole = write_closed(std::move(*out), file, bytes, /*flush=*/true, file); !whole) return whole;
  return sync_folder(folder_of(file));
}

Status write_staged_file(const std::filesystem::path& file, std::string_view bytes, std::filesystem::perms permissions) {
  auto out = create_file_anew(file, permissions);
  if (!out) return failed_on(file, std::move(out.error().text));
  return write_closed(std::move(*out), file, bytes, /*flush=*/false, file);
}

Status replace_file_durably(const std::filesystem::path& file, std::string_view bytes,
                            std::filesystem::perms permissions) {
  std::filesystem::path temporary;
  MakeResult<FileDescriptor> out = std::unexpected(MakeFailure{});
  for (int tries = 0; tries < 16; ++tries) {
    temporary = temporary_beside(file);
    out = create_new_file(temporary, permissions);
    if (!out && out.error().name_taken) continue;
    if (!out || hold_temporary(out->get())) break;
    out = std::unexpected(MakeFailure{"another save removed the temporary file", true});
  }
  if (!out) return failed_on(file, std::move(out.error().text));
  // The lock lives with this copy of the descriptor until the rename is done: the one written
  // through is closed first, for what the system reports only then.
  FileDescriptor holder(::fcntl(out->get(), F_DUPFD_CLOEXEC, 0));
  if (!holder) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failed_on(file, os_error_text(error));
  }
  // Without the flush a crash after the rename could leave an empty file under the record's name.
  if (auto whole = write_closed(std::move(*out), temporary, bytes, /*flush=*/true, file); !whole) return whole;
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failed_on(file, os_error_text(error));
  }
  holder.reset();
  // Without this one a power cut could bring the old name's entry back after the launcher went on.
  if (auto flushed = sync_folder(folder_of(file)); !flushed) return flushed;
  // What killed saves left would otherwise stay for ever: nothing else reads or removes it.
  remove_stale_temporaries(file);
  return {};
}

}  // namespace vessmark
