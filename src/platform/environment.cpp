/*
 * Answers variable lookups either from the real process environment or from a map given at
 * construction; both give nothing for an unset name.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace vessmark {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, so the value stays whole even if the environment changes later.
  return std::string(value);
}

FixedEnvironment::FixedEnvironment(std::map<std::string, std::string> variables)
    : variables_(std::move(variables)) {}

std::optional<std::string> FixedEnvironment::get(const std::string& name) const {
  const auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vessmark
