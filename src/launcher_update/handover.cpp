/*
 * Builds what a launcher passes to the one taking its place (the argument list headed by the new
 * program's path, and the listening sockets named under the shared variable), then replaces this
 * process with that program.
 */
#include "launcher_update/handover.hpp"

#include "static_server/lent_listeners.hpp"

namespace vessmark {

std::vector<std::string> arguments_for(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> arguments = args;
  // Gives an empty list a slot so front() exists: {} becomes {program}, and {"old", "--x"} becomes
  // {program, "--x"}.
  if (arguments.empty()) arguments.emplace_back();
  arguments.front() = program.string();
  return arguments;
}

LentSockets lent_listeners(std::span<const int> listeners) {
  // The span is held as given, not copied, so the listeners must outlive the result.
  return LentSockets{.sockets = listeners, .variable = successor_listeners_variable, .naming = lent_listener_list};
}

Status start_in_own_place(const std::filesystem::path& program, const std::vector<std::string>& args,
                          std::span<const int> listeners) {
  // The gate's locks close at the start; the program started takes the gate anew.
  return replace_this_process(arguments_for(program, args), lent_listeners(listeners));
}

}  // namespace vessmark
