#pragma once
// The shell's own commands, the ones a page calls as "plugin:<module>|<command>". They never reach
// the command dispatcher. Of these the pages use the window commands on their own window: close,
// minimize, dragging (with the double press on a drag region toggling maximize), and for the game
// page fullscreen, title and maximize. Every other name the access table may grant answers that
// it is not available here.
#include "core/result.hpp"
#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace vessmark {

// Whether a call is the shell's rather than the dispatcher's. Any thread.
bool is_shell_command(std::string_view name);

// Runs an allowed shell command on the calling window. A "label" argument, when given, must name
// the calling window: a page acts on its own window only. Arguments: set_title {"title": text},
// set_fullscreen {"fullscreen": boolean}; the others read none. Answers "null" or the error text.
// Main thread.
Result<std::string> run_shell_command(Shell& shell, const CommandCall& call);

// The longest title a page may give its window, in bytes.
inline constexpr std::size_t max_window_title_bytes = 1024;

}  // namespace vessmark
