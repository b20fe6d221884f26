/*
 * Opens a folder by its path as an O_PATH descriptor, and later checks whether that path still
 * names the same folder.
 */
#include "core/held_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace vessmark {

std::shared_ptr<const HeldFolder> hold_folder(std::filesystem::path path) {
  auto held = std::make_shared<HeldFolder>();
  held->folder.reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  held->path = std::move(path);
  return held;
}

bool held_folder_is_stale(const HeldFolder& held) {
  struct stat now {};
  const bool named = ::stat(held.path.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
  // Nothing was held, so the folder is stale exactly when the path now names a folder that could
  // be held.
  if (!held.folder) return named;
  struct stat kept {};
  if (::fstat(held.folder.get(), &kept) != 0) return true;
  // Two names are one folder only when both device and inode match, so a folder made afresh at the
  // same path counts as stale.
  return !named || now.st_dev != kept.st_dev || now.st_ino != kept.st_ino;
}

}  // namespace vessmark
