#include "bridge/served_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>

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

}  // namespace

bool path_lies_inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

std::expected<RegularFile, ServedFileError> open_served_file(const fs::path& folder, std::string_view name) {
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

}  // namespace vessmark
