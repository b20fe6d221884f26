#pragma once
// The process environment behind a seam, so that folder lookups can be tested with any HOME and
// XDG_* values without changing the real environment of the test process.
#include <map>
#include <optional>
#include <string>

namespace vessmark {

class Environment {
 public:
  virtual ~Environment() = default;
  // Any thread. The variable's value, or nothing when it is unset.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The environment of this process. Any thread, as long as nothing changes the environment meanwhile
// (the launcher never does after start).
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

// A fixed set of variables, for tests.
class FixedEnvironment final : public Environment {
 public:
  explicit FixedEnvironment(std::map<std::string, std::string> variables);
  std::optional<std::string> get(const std::string& name) const override;

 private:
  std::map<std::string, std::string> variables_;
};

}  // namespace vessmark
