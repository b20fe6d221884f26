#pragma once
// Event names travel into page script; only a small, quote-free alphabet is accepted.
#include "core/result.hpp"

#include <string_view>

namespace vessmark {

// Non-empty, only ASCII letters, digits, "-", "/", ":" and "_". Any thread.
Status check_event_name(std::string_view name);

}  // namespace vessmark
