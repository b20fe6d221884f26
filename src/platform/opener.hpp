#pragma once
// Hands web addresses and folders to the desktop: the user's browser, the file manager.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

class Opener {
 public:
  virtual ~Opener() = default;
  // Any thread. Opens the address in the user's browser without waiting for it; the caller has
  // already checked the address (scheme, form).
  virtual Status open_url(const std::string& url) = 0;
  // Any thread. Shows a folder (an absolute path) in the file manager without waiting for it.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

// Records what it was asked to open instead of opening it, for tests; `fail_with` makes later calls
// fail with that text (they are still recorded).
class RecordingOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
  Status open_folder(const std::filesystem::path& folder) override;
  // Any thread.
  void fail_with(std::string text);
  // Any thread. What was asked for so far, in order: "url:{}" and "folder:{}".
  std::vector<std::string> opened() const;

 private:
  Status record(std::string what);

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string failure_;
};

}  // namespace vessmark
