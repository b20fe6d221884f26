#pragma once
// The one rule by which the local server hands out a file from a folder, for the client's files
// and for plugin files alike: the canonical path of the folder joined with the name must lie
// inside the canonical folder (so a link inside the folder that resolves inside it is served,
// and one that leads out is not), and the file must be a regular one, opened without blocking.
//
// Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_io.hpp"

namespace vessmark {

struct ServedFileError {
  bool not_found = true;  // no such file, outside the folder, or not a regular file or folder
  std::string text;       // otherwise: the system's text (a folder, no permission)
};

// `name` is a relative path that has passed its route's text check.
std::expected<RegularFile, ServedFileError> open_served_file(const std::filesystem::path& folder,
                                                            std::string_view name);

// Every component of `folder` starts `file`.
bool path_lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace vessmark
