#pragma once
// Starts other programs. A program is always given as an argument vector, never as a shell command
// line, so no text from outside can change what runs.
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Any thread. Starts `arguments[0]` (searched in PATH when it has no slash) with the whole vector
  // as its arguments and returns without waiting for it; fails with the system's text when it
  // cannot be started.
  virtual Status start(const std::vector<std::string>& arguments) = 0;
};

// Records each argument vector instead of starting anything, for tests; `fail_with` makes later
// starts fail with that text (they are still recorded).
class RecordingProcessStarter final : public ProcessStarter {
 public:
  Status start(const std::vector<std::string>& arguments) override;
  // Any thread.
  void fail_with(std::string text);
  // Any thread. Every vector given so far, in order.
  std::vector<std::vector<std::string>> started() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> started_;
  std::string failure_;
};

}  // namespace vessmark
