#pragma once
// Errors are values: a fallible operation returns its value or a short text for the user.
#include <expected>
#include <string>

namespace vessmark {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vessmark
