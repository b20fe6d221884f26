#pragma once
// A folder held open, with the path it was opened by, so that files are found beneath the folder
// itself without walking its path for each one: the folder stays the same folder while it is held,
// whatever is renamed above it, until its holder takes the path again.
//
// Any thread.
#include <filesystem>
#include <memory>

#include "core/file_descriptor.hpp"

namespace vessmark {

struct HeldFolder {
  std::filesystem::path path;
  // An O_PATH descriptor of the folder (links on the way followed); none when the path named no
  // folder that could be opened when it was held.
  FileDescriptor folder;
};

std::shared_ptr<const HeldFolder> hold_folder(std::filesystem::path path);

// Whether the folder held is still the one its path names: not when it has been removed, or
// another folder has taken the path (as a build made afresh does), or none could be held and one
// can now. A walk of the path: for a file that was not found, not for every file.
bool held_folder_is_stale(const HeldFolder& held);

}  // namespace vessmark
