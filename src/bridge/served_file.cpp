#include "bridge/served_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>

#include "core/os_error.hpp"

namespace vessmark {
namespace fs = std::filesystem;

namespace {

std::unexpected<ServedFileError> not_found() { return std::unexpected(ServedFileError{true, {}}); }

// Where the open descriptor really leads, as the kernel resolved it.
std::optional<fs::path> opened_path(int fd) {
  std::array<char, 4096> target{};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  return fs::path(std::string(target.data(), static_cast<std::size_t>(length)));
}

// Set once the system has said that it has no openat2 (a kernel before 5.6, or a sandbox that
// refuses calls it does not know): from then on every file is found by the walk of paths.
std::atomic<bool> no_open_beneath{false};

// The system's answer to an open of `name` beneath `folder`: a descriptor, or the error number.
int open_beneath(int folder, const std::string& name) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(regular_file_open_flags());
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  return fd >= 0 ? static_cast<int>(fd) : -errno;
}

std::expected<RegularFile, ServedFileError> checked(FileDescriptor opened) {
  auto file = regular_file(std::move(opened));
  if (file) return std::move(*file);
  // A FIFO, socket or device is no file of the folder; a folder is a failure the route reports as
  // it sees fit.
  if (file.error() == not_a_regular_file) return not_found();
  return std::unexpected(ServedFileError{false, std::move(file.error())});
}

}  // namespace

bool path_lies_inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

std::expected<RegularFile, ServedFileError> open_served_file_by_path(const fs::path& folder, std::string_view name) {
  std::error_code failed;
  fs::path canonical_folder = fs::canonical(folder, failed);
  if (failed) return not_found();
  fs::path file = fs::canonical(canonical_folder / fs::path(name), failed);
  if (failed || !path_lies_inside(file, canonical_folder)) return not_found();
  auto opened = open_regular_file(file);
  if (!opened) {
    // A FIFO, socket or device is no file of the folder; a folder or a refused open is a failure
    // the route reports as it sees fit.
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return not_found();
    return std::unexpected(ServedFileError{false, std::move(opened.error())});
  }
  // A link swapped in between the check and the open would lead elsewhere: the descriptor itself
  // must still lie inside the folder.
  auto really = opened_path(opened->file.get());
  if (!really || !path_lies_inside(*really, canonical_folder)) return not_found();
  return std::move(*opened);
}

std::expected<RegularFile, ServedFileError> open_served_file(const HeldFolder& folder, std::string_view name) {
  if (!folder.folder) return not_found();
  if (!no_open_beneath.load(std::memory_order_relaxed)) {
    const int opened = open_beneath(folder.folder.get(), std::string(name));
    if (opened >= 0) return checked(FileDescriptor(opened));
    switch (-opened) {
      // An open for reading is never refused with EPERM for the file's sake.
      case ENOSYS:
      case EPERM:
        no_open_beneath.store(true, std::memory_order_relaxed);
        break;
      // A step that would leave the folder, or an absolute link, which may yet lead back inside.
      case EXDEV:
        break;
      // No such file, a loop of links, or a link of /proc.
      case ENOENT:
      case ENOTDIR:
      case ELOOP:
      case ENAMETOOLONG:
        return not_found();
      default:
        return std::unexpected(ServedFileError{false, os_error_text(-opened)});
    }
  }
  // The folder where it lies now, which its path may no longer name.
  return open_served_file_by_path(opened_path(folder.folder.get()).value_or(folder.path), name);
}

std::expected<RegularFile, ServedFileError> open_served_file(const fs::path& folder, std::string_view name) {
  return open_served_file(*hold_folder(folder), name);
}

}  // namespace vessmark
