// Private locks on Linux: flock on files opened below a folder held open, so that the folder judged
// is the folder used.
#include "platform/private_locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"

namespace vessmark {
namespace {

// Keeps the lock file open for as long as it lives, and flock takes its locks on that open file.
class FlockFile final : public LockFile {
 public:
  explicit FlockFile(FileDescriptor file) : file_(std::move(file)) {}
  Result<bool> try_take(Mode mode) override {
    if (::flock(file_.get(), (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return true;
    // A lock held elsewhere (EWOULDBLOCK) or an interrupted call (EINTR) answers false, so the
    // caller may try again; only other errors fail.
    if (errno == EWOULDBLOCK || errno == EINTR) return false;
    return fail(os_error_text(errno));
  }

 private:
  FileDescriptor file_;
};

std::string mode_text(mode_t mode) {
  char text[8];
  // Keeps the permission, set-id and sticky bits as four octal digits: a folder's mode 040755
  // gives "0755".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

class OpenPrivateFolder final : public PrivateFolder {
 public:
  OpenPrivateFolder(std::filesystem::path path, FileDescriptor folder) : path_(std::move(path)), folder_(std::move(folder)) {}
  Result<std::unique_ptr<LockFile>> open_lock(const std::string& name) override {
    const std::string path = (path_ / name).string();
    // Opened relative to the held folder handle, so the file sits in the folder that was checked
    // even if its path now names another one; O_NOFOLLOW refuses a link at the name, and a new
    // file gets 0600.
    FileDescriptor lock(::openat(folder_.get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return fail("cannot open " + path + ": " + os_error_text(errno));
    struct stat facts {};
    if (::fstat(lock.get(), &facts) != 0) return fail("cannot inspect " + path + ": " + os_error_text(errno));
    // A FIFO, a device or another user's file is refused rather than locked.
    if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) return fail(path + " is no lock of this user");
    return std::make_unique<FlockFile>(std::move(lock));
  }

 private:
  std::filesystem::path path_;
  FileDescriptor folder_;
};

}  // namespace

Result<std::unique_ptr<PrivateFolder>> open_private_folder(const std::filesystem::path& folder) {
  const std::string& name = folder.native();
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor opened(::open(name.c_str(), flags));
  // Only a missing folder is created; when another creator wins the race, mkdir's EEXIST leads to
  // the second open.
  if (!opened && errno == ENOENT) {
    if (::mkdir(name.c_str(), 0700) == 0) {
      // The creation mask may have taken the owner's own rights; nobody else can have changed it.
      (void)::chmod(name.c_str(), 0700);
    } else if (errno != EEXIST) {
      return fail("cannot create " + name + ": " + os_error_text(errno));
    }
    opened = FileDescriptor(::open(name.c_str(), flags));
  }
  if (!opened) {
    // O_NOFOLLOW on a link gives ELOOP, and a file in the folder's place gives ENOTDIR.
    if (errno == ELOOP || errno == ENOTDIR) return fail(name + " is not a folder");
    return fail("cannot open " + name + ": " + os_error_text(errno));
  }
  struct stat facts {};
  if (::fstat(opened.get(), &facts) != 0) return fail("cannot inspect " + name + ": " + os_error_text(errno));
  if (facts.st_uid != ::geteuid()) return fail(name + " belongs to another user");
  // Any group or other bit makes the folder unfit: mode 0750 is refused, and 0700 is accepted.
  if ((facts.st_mode & 0077) != 0) return fail(name + " is open to other users (mode " + mode_text(facts.st_mode) + ")");
  return std::make_unique<OpenPrivateFolder>(folder, std::move(opened));
}

}  // namespace vessmark
