#pragma once
// The local connection to the Discord desktop application. Every read and write has a time limit,
// so a Discord that accepts the connection and then stays silent cannot hang the caller (presence
// waits on it while holding its lock).
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

class DiscordPipe {
 public:
  virtual ~DiscordPipe() = default;
  // The one thread using the pipe at a time. Writes every byte, or fails (peer gone, time limit).
  virtual Status write_all(std::string_view bytes) = 0;
  // The one thread using the pipe at a time. Reads exactly `count` bytes, or fails (peer closed,
  // time limit).
  virtual Result<std::string> read_exact(std::size_t count) = 0;
};

class DiscordPipeConnector {
 public:
  virtual ~DiscordPipeConnector() = default;
  // Any thread. Connects to the first of Discord's endpoints `discord-ipc-0` to `discord-ipc-9` that
  // accepts; each read and write on the pipe gives up after `io_limit`. Fails when none accepts.
  virtual Result<std::unique_ptr<DiscordPipe>> connect(std::chrono::milliseconds io_limit) = 0;
};

// A Discord stand-in in memory, for tests: connections succeed while it is running, reads are
// served from queued reply bytes (a read past them fails like a silent peer), writes are kept.
class FakeDiscordPipeConnector final : public DiscordPipeConnector {
 public:
  FakeDiscordPipeConnector();
  Result<std::unique_ptr<DiscordPipe>> connect(std::chrono::milliseconds io_limit) override;
  // Any thread. Whether connecting succeeds; false at first, as when Discord is not running.
  void set_running(bool running);
  // Any thread. Bytes that the following reads receive, whichever connection reads them.
  void queue_reply(std::string_view bytes);
  // Any thread. What each connection wrote, one text per connection in the order they were made.
  std::vector<std::string> written() const;

  struct State {
    std::mutex mutex;
    bool running = false;
    std::string replies;
    std::vector<std::string> written;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vessmark
