/*
 * Splits an outside path at "/" and rejects absolute paths, drive prefixes, backslashes, control
 * bytes, ".." and a leading "." before any splitting result is used. The returned names are views
 * into the caller's text and last only as long as it does.
 */
#include "core/relative_path.hpp"

namespace vessmark {

std::optional<std::vector<std::string_view>> relative_path_parts(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7F) return std::nullopt;
  }
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (drive) return std::nullopt;
  std::vector<std::string_view> parts;
  bool first = true;
  std::size_t start = 0;
  // Runs through a trailing empty piece too. Example: "a//./b/" yields pieces "a", "", ".", "b",
  // "" and returns ["a", "b"], while "./a" is rejected at its first piece.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty()) {
      if (piece == "." && first) return std::nullopt;
      if (piece != ".") parts.push_back(piece);
      first = false;
    }
    start = end + 1;
  }
  return parts;
}

}  // namespace vessmark
