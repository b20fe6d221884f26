#pragma once
// The one rule by which the local server hands out a file from a folder, for the client's files
// and for plugin files alike: the file must lie inside the folder (a link inside the folder that
// leads back inside is followed, one that leads out is not) and be a regular one, opened without
// blocking.
//
// The file is opened beneath the folder held open, by the kernel, which refuses every step that
// would leave it (a ".." above it, a link that leads out, an absolute link, a link of /proc) in the
// same walk that opens the file, so nothing can be swapped in between a check and the open. Only
// where the kernel has no such open, and for an absolute link (which it refuses, though it may lead
// back inside), the path is walked instead: the canonical path of the folder joined with the name
// must lie inside the canonical folder, and so must the file that was opened.
//
// Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_io.hpp"
#include "core/held_folder.hpp"

namespace vessmark {

struct ServedFileError {
  bool not_found = true;  // no such file, outside the folder, or not a regular file or folder
  std::string text;       // otherwise: the system's text (a folder, no permission)
};

// `name` is a relative path that has passed its route's text check.
std::expected<RegularFile, ServedFileError> open_served_file(const HeldFolder& folder, std::string_view name);
// The same for a folder named by its path, held for this one file.
std::expected<RegularFile, ServedFileError> open_served_file(const std::filesystem::path& folder,
                                                            std::string_view name);
// The rule by the walk of paths alone, as it holds where the kernel cannot open beneath a folder.
std::expected<RegularFile, ServedFileError> open_served_file_by_path(const std::filesystem::path& folder,
                                                                    std::string_view name);

// Every component of `folder` starts `file`.
bool path_lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace vessmark
