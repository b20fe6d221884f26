#pragma once
// Who may call commands until the capability tables fill the shell's access check.
#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace vessmark {

// Only pages of the window labelled "main" that the application's asset scheme serves. Any thread.
bool default_command_access(const CommandCall& call);

// "Command {name} not allowed by ACL", the name exactly as the page sent it. Any thread.
std::string command_refused_text(std::string_view name);

// "Command {name} not found": the answer when no handler is set. Any thread.
std::string command_not_found_text(std::string_view name);

}  // namespace vessmark
