#include "platform/linux/process_facts.hpp"

#include <string_view>

#include "core/os_error.hpp"

namespace vessmark {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(os_error_text(error));
  // After a self-update replaced the file, the link names the old one with this mark; the new
  // executable lives at the original path.
  constexpr std::string_view deleted = " (deleted)";
  if (const std::string& text = path.native(); text.ends_with(deleted) && !std::filesystem::exists(path, error)) {
    return std::filesystem::path(text.substr(0, text.size() - deleted.size()));
  }
  return path;
}

Result<std::filesystem::path> executable_dir() {
  auto path = executable_path();
  if (!path) return path;
  return path->parent_path();
}

}  // namespace vessmark
