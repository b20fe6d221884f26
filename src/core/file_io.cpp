#include "core/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/os_error.hpp"

namespace vessmark {

int regular_file_open_flags() {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting forever; the type check
  // that follows refuses it before anything is read.
  return O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
}

Result<RegularFile> regular_file(FileDescriptor file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(std::string(not_a_regular_file));
  // O_NONBLOCK stays: it changes nothing for a regular file, whose reads never wait.
  return RegularFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), regular_file_open_flags()));
  if (!file) return fail(os_error_text(errno));
  return regular_file(std::move(file));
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

}  // namespace vessmark
