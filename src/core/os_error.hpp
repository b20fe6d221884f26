#pragma once
// The system's text for a failed system call, in the form the user sees everywhere:
// "{message} (os error {n})".
#include <string>
#include <system_error>

namespace vessmark {

// Any thread.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace vessmark
