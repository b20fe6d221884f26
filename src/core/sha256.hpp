#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits. Any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

std::string sha256_hex(std::string_view bytes);

// Streams the file in large chunks; fails with the system's error text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace vessmark
