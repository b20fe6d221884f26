#pragma once
// Starting a copy of the test program as a probe: the program's own file, and a start with probe
// variables added to (or replacing) this process's environment.
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vessmark {

inline std::filesystem::path own_program() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Starts `arguments` with `variables` in its environment; the pid, or -1.
inline pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& variables,
                   posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& variable : variables) env.push_back(const_cast<char*>(variable.c_str()));
  for (char** variable = environ; *variable != nullptr; ++variable) {
    // The probe's own variables of this process are replaced, never passed on twice.
    const std::string_view inherited(*variable);
    const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& given) {
      return inherited.substr(0, inherited.find('=') + 1) == given.substr(0, given.find('=') + 1);
    });
    if (!replaced) env.push_back(*variable);
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), env.data()) != 0) return -1;
  return pid;
}

}  // namespace vessmark
