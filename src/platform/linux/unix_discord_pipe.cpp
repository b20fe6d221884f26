#include "platform/linux/unix_discord_pipe.hpp"

#include "platform/linux/unix_socket.hpp"

namespace vessmark {
namespace {

class UnixDiscordPipe final : public DiscordPipe {
 public:
  UnixDiscordPipe(UniqueFd fd, std::chrono::milliseconds io_limit) : fd_(std::move(fd)), io_limit_(io_limit) {}

  Status write_all(std::string_view bytes) override { return vessmark::write_all(fd_.get(), bytes, io_limit_); }

  Result<std::string> read_exact(std::size_t count) override {
    return vessmark::read_exact(fd_.get(), count, io_limit_);
  }

 private:
  UniqueFd fd_;
  std::chrono::milliseconds io_limit_;
};

}  // namespace

std::vector<std::filesystem::path> discord_ipc_socket_paths(const std::filesystem::path& runtime_dir) {
  std::vector<std::filesystem::path> paths;
  for (int number = 0; number <= 9; ++number) {
    paths.push_back(runtime_dir / ("discord-ipc-" + std::to_string(number)));
  }
  return paths;
}

UnixDiscordPipeConnector::UnixDiscordPipeConnector(std::filesystem::path runtime_dir)
    : runtime_dir_(std::move(runtime_dir)) {}

Result<std::unique_ptr<DiscordPipe>> UnixDiscordPipeConnector::connect(std::chrono::milliseconds io_limit) {
  std::string last_error = "no Discord socket";
  for (const auto& path : discord_ipc_socket_paths(runtime_dir_)) {
    auto fd = connect_unix_socket(path, io_limit);
    if (fd) return std::make_unique<UnixDiscordPipe>(std::move(*fd), io_limit);
    last_error = fd.error();
  }
  return fail(last_error);
}

}  // namespace vessmark
