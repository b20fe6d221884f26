#pragma once
// Removing folders with everything in them, either at once or on a thread of their own.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace vessmark {

// The name of the threads the updater's file work runs on.
inline constexpr const char* updater_thread_name = "updater-work";

// Removes the folders with everything in them, the files on up to `threads` threads at once. Links
// are removed as links: nothing outside the folders is touched. Once `stop` turns true, what is
// left stays. Never fails. Any thread.
void remove_folders(const std::vector<std::filesystem::path>& folders, std::size_t threads,
                    const std::atomic<bool>* stop = nullptr);

// One folder at a time removed behind the caller's back, so that nobody waits for thousands of
// files to go. Destroying it stops the removal under way between two files and leaves the rest.
class BackgroundRemoval {
 public:
  BackgroundRemoval() = default;
  ~BackgroundRemoval();
  BackgroundRemoval(const BackgroundRemoval&) = delete;
  BackgroundRemoval& operator=(const BackgroundRemoval&) = delete;

  // Waits for the removal under way, then starts removing `folder` on `threads` threads of its own
  // (when none can be started, removes it before returning). Any thread.
  void start(std::filesystem::path folder, std::size_t threads);

  // Returns once the removal under way, if any, has ended. Any thread.
  void wait();

 private:
  std::mutex mutex_;  // guards thread_
  std::jthread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace vessmark
