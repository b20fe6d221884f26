#pragma once
// Starts programs with posix_spawnp and reaps them on a small thread of their own, so a program that
// ends is never left behind as a zombie and the caller never waits for it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/process_starter.hpp"

namespace vessmark {

class SpawnProcessStarter final : public ProcessStarter {
 public:
  SpawnProcessStarter();
  // The child gets /dev/null as standard input, the launcher's standard output and error, no other
  // open descriptor of the launcher (its sockets must not outlive it in a browser), and default
  // signal handling.
  Status start(const std::vector<std::string>& arguments) override;
  // Any thread. Waits until every program started so far has ended and been reaped, or the limit
  // has passed; true when none is left.
  bool wait_all_reaped(std::chrono::milliseconds limit) const;

  struct Children {
    mutable std::mutex mutex;
    mutable std::condition_variable reaped;
    std::size_t running = 0;
  };

 private:
  // Shared with the reaper threads, which may outlive the starter.
  std::shared_ptr<Children> children_;
};

}  // namespace vessmark
