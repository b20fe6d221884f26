/*
 * Test starter that starts nothing: each argument vector is recorded under one mutex, and a
 * non-empty failure text from fail_with then fails the start, while an empty one restores success.
 */
#include "platform/process_starter.hpp"

namespace vessmark {

Status RecordingProcessStarter::start(const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  started_.push_back(arguments);
  if (!failure_.empty()) return fail(failure_);
  return {};
}

void RecordingProcessStarter::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<std::vector<std::string>> RecordingProcessStarter::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace vessmark
