#pragma once
// Discord's local IPC on Linux: a Unix socket named discord-ipc-0 to discord-ipc-9 in the runtime
// folder ($XDG_RUNTIME_DIR, else $TMPDIR, else /tmp). A socket whose peer once let a read, a write
// or the connect run out of time is passed over from then on, until a new peer listens at its path,
// so a Discord that accepts and never answers costs one time-out, not one per presence change.
#include <sys/types.h>

#include <ctime>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/discord_pipe.hpp"

namespace vessmark {

// Any thread. The candidate sockets in the order they are tried: discord-ipc-0 to discord-ipc-9 in
// the runtime folder.
std::vector<std::filesystem::path> discord_ipc_socket_paths(const std::filesystem::path& runtime_dir);

class UnixDiscordPipeConnector final : public DiscordPipeConnector {
 public:
  explicit UnixDiscordPipeConnector(std::filesystem::path runtime_dir);
  Result<std::unique_ptr<DiscordPipe>> connect(std::chrono::milliseconds io_limit) override;

  // A listening socket: its path and the file it was when it went silent (an inode number may be
  // used again, the change time with it hardly).
  struct Endpoint {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    bool same_file(const Endpoint& other) const {
      return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec &&
             changed.tv_nsec == other.changed.tv_nsec;
    }
  };
  struct Silent {
    std::mutex mutex;
    std::vector<Endpoint> endpoints;  // guarded by mutex
  };

 private:
  bool is_silent(const Endpoint& endpoint);

  std::filesystem::path runtime_dir_;
  std::shared_ptr<Silent> silent_;
};

}  // namespace vessmark
