#include "shell/command_access.hpp"

namespace vessmark {

bool default_command_access(const CommandCall& call) { return call.window == "main" && call.local; }

std::string command_refused_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace vessmark
