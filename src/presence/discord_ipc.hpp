#pragma once
// The local connection to the Discord desktop application: on Linux the Unix socket
// `discord-ipc-N` (N from 0 to 9) in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp. Every read and write
// has a time limit, because presence talks to Discord while holding its lock: a Discord that
// accepts the connection and then stays silent must not hang the caller.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

class DiscordSocket {
 public:
  virtual ~DiscordSocket() = default;
  // One thread at a time. Every byte, or a failure (peer gone, time limit).
  virtual Status write_all(std::string_view bytes) = 0;
  // One thread at a time. Exactly `count` bytes, or a failure (peer closed, time limit).
  virtual Result<std::string> read_exact(std::size_t count) = 0;
};

class DiscordConnector {
 public:
  virtual ~DiscordConnector() = default;
  // Any thread. The first endpoint that accepts, or a failure when none does.
  virtual Result<std::unique_ptr<DiscordSocket>> connect() = 0;
};

inline constexpr std::chrono::milliseconds discord_io_limit{3000};

// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp (empty variables count as unset). Any thread.
std::filesystem::path discord_runtime_dir();

// `discord-ipc-0` to `discord-ipc-9` in `folder`, in that order. Any thread.
std::vector<std::filesystem::path> discord_ipc_socket_paths(const std::filesystem::path& folder);

// Connects to the sockets of `folder` in order. Only a socket whose peer runs as this process's
// user is used: /tmp is shared, and anyone could have put a socket there. Any thread.
std::shared_ptr<DiscordConnector> make_unix_discord_connector(std::filesystem::path folder,
                                                               std::chrono::milliseconds io_limit = discord_io_limit);

}  // namespace vessmark
