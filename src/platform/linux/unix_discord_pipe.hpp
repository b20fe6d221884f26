#pragma once
// Discord's local IPC on Linux: a Unix socket named discord-ipc-0 to discord-ipc-9 in the runtime
// folder ($XDG_RUNTIME_DIR, else $TMPDIR, else /tmp).
#include <filesystem>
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

 private:
  std::filesystem::path runtime_dir_;
};

}  // namespace vessmark
