#pragma once
// Whole-file reads and the all-or-nothing write that every user-data file goes through.
//
// Any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

// The file's bytes, or the system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes `bytes` to `path` with ".tmp" appended, flushes it to disk and renames it over `path`, so
// a reader sees the old or the new content, never a part. On failure `path` keeps its old content,
// the temporary file is removed again, and the error is the system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vessmark
