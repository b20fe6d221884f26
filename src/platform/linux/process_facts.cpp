#include "platform/linux/process_facts.hpp"

#include "core/os_error.hpp"

namespace vessmark {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(os_error_text(error));
  return path;
}

Result<std::filesystem::path> executable_dir() {
  auto path = executable_path();
  if (!path) return path;
  return path->parent_path();
}

}  // namespace vessmark
