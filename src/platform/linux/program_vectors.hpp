#pragma once
// The argument and environment vectors that a start of another program takes (posix_spawn, execve):
// checked, copied and ended with a null pointer, as the system wants them.
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

// Fails when there is no program to start or an argument holds a NUL character, which would cut it
// short without a word. Any thread.
Status check_arguments(const std::vector<std::string>& arguments);

// Pointers into `texts`, ending with a null pointer; valid while `texts` is unchanged. Any thread.
std::vector<char*> pointers(std::vector<std::string>& texts);

// This process's environment without the variables `names` (null entries name none), with `added`
// after it. Any thread that no other thread changes the environment beside.
std::vector<std::string> environment_with(std::span<const char* const> names, std::vector<std::string> added);

}  // namespace vessmark
