#pragma once
// The one text check every path from outside (a manifest, a plugin index, a request) passes before
// it is joined to a folder: a relative path of plain names that cannot leave the folder.
//
// Any thread.
#include <optional>
#include <string_view>
#include <vector>

namespace vessmark {

// The path's names when it is safe: not empty, no backslash, no NUL or other control character,
// no leading "/" and no drive prefix, no ".." piece and no "." first piece. Pieces are split at
// "/"; empty ones and later "." ones are passed over and not returned. Nothing when it is unsafe.
std::optional<std::vector<std::string_view>> relative_path_parts(std::string_view path);

inline bool is_safe_relative_path(std::string_view path) { return relative_path_parts(path).has_value(); }

}  // namespace vessmark
