#pragma once
// Facts about the running launcher process.
#include <filesystem>

#include "core/result.hpp"

namespace vessmark {

// Any thread. The absolute path of the running executable, from /proc/self/exe.
Result<std::filesystem::path> executable_path();
// Any thread. The folder that holds the running executable: the launcher's resource folder.
Result<std::filesystem::path> executable_dir();

}  // namespace vessmark
