#include "core/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/os_error.hpp"

namespace vessmark {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever; the type check
  // that follows refuses it before anything is read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
  // Regular files never block; reads go back to the plain blocking form.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(std::move(opened.error()));
  if (opened->size > max_bytes) return fail(os_error_text(EFBIG));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(opened->size));
  char buffer[65536];
  while (true) {
    const ssize_t count = ::read(opened->file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (count == 0) break;
    // The file may grow while it is read; the cap holds for what is read, not what was stat'ed.
    if (bytes.size() + static_cast<std::size_t>(count) > max_bytes) return fail(os_error_text(EFBIG));
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

namespace {

// Copies from the file offsets of `from` to `to` until the end of `from`: in the kernel while it
// can, in plain reads and writes where it cannot (another file system, an old kernel).
Status copy_to_end(int from, int to) {
  bool in_kernel = true;
  std::vector<char> buffer;
  while (true) {
    ssize_t count = 0;
    if (in_kernel) {
      count = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
      if (count < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
        in_kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(std::size_t{1} << 18);
      count = ::read(from, buffer.data(), buffer.size());
      for (ssize_t written = 0; count > 0 && written < count;) {
        const ssize_t more = ::write(to, buffer.data() + written, static_cast<std::size_t>(count - written));
        if (more < 0 && errno != EINTR) return fail(os_error_text(errno));
        written += std::max<ssize_t>(more, 0);
      }
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (count == 0) return {};
  }
}

}  // namespace

Status copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = open_regular_file(from);
  if (!source) return fail(std::move(source.error()));
  FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
  if (!target) return fail(os_error_text(errno));
  if (::ioctl(target.get(), FICLONE, source->file.get()) == 0) return {};
  Status copied = copy_to_end(source->file.get(), target.get());
  if (copied && ::close(target.release()) != 0) copied = fail(os_error_text(errno));
  if (!copied) ::unlink(to.c_str());
  return copied;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return fail(os_error_text(errno));
  // From here the temporary file is ours: a failure removes it again.
  auto failed = [&temporary](int error) {
    ::unlink(temporary.c_str());
    return fail(os_error_text(error));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  // Without the flush a crash after the rename could leave an empty file under the real name.
  if (::fsync(file.get()) != 0) return failed(errno);
  if (::close(file.release()) != 0) return failed(errno);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace vessmark
