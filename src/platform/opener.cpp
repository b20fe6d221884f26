/*
 * Test opener that opens nothing: each request is recorded as "url:" or "folder:" text under one
 * mutex, and a non-empty failure text set by fail_with makes later requests fail.
 */
#include "platform/opener.hpp"

namespace vessmark {

Status RecordingOpener::open_url(const std::string& url) { return record("url:" + url); }

Status RecordingOpener::open_folder(const std::filesystem::path& folder) {
  return record("folder:" + folder.string());
}

void RecordingOpener::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Status RecordingOpener::record(std::string what) {
  std::lock_guard lock(mutex_);
  opened_.push_back(std::move(what));
  // The request is recorded before the failure check, so failed requests still appear in opened();
  // an empty text means success.
  if (!failure_.empty()) return fail(failure_);
  return {};
}

}  // namespace vessmark
