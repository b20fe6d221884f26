/*
 * Checks an argument list and builds the null-ended pointer arrays that a program start takes. The
 * strings must be final before pointers() is called, and both vectors must outlive the start,
 * because the pointers point into the strings' own storage. The environment is copied from this
 * process with the named variables dropped and the added ones appended.
 */
#include "platform/linux/program_vectors.hpp"

#include <algorithm>
#include <string_view>

extern char** environ;

namespace vessmark {

Status check_arguments(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front().empty()) return fail("no program to start");
  for (const auto& argument : arguments) {
    // A NUL would silently cut the argument short.
    if (argument.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
  }
  return {};
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

std::vector<std::string> environment_with(std::span<const char* const> names, std::vector<std::string> added) {
  std::vector<std::string> variables;
  // Reads the live environment, keeping its order; a setenv or unsetenv on another thread
  // meanwhile could free an entry being read.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const bool named = std::ranges::any_of(names, [&](const char* name) {
      // The match includes '=', so the name "X" drops "X=1" but keeps "XY=2".
      return name != nullptr && variable.starts_with(std::string(name) + "=");
    });
    if (!named) variables.emplace_back(variable);
  }
  // Each variable that is added comes after every kept one.
  for (auto& variable : added) variables.push_back(std::move(variable));
  return variables;
}

}  // namespace vessmark
