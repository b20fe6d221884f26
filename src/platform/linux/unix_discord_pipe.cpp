#include "platform/linux/unix_discord_pipe.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "core/os_error.hpp"
#include "platform/linux/unix_socket.hpp"

namespace vessmark {
namespace {

// Which listening socket a path names now: a Discord that restarts binds a new one.
std::optional<UnixDiscordPipeConnector::Endpoint> endpoint_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return UnixDiscordPipeConnector::Endpoint{path, info.st_dev, info.st_ino, info.st_ctim};
}

class UnixDiscordPipe final : public DiscordPipe {
 public:
  UnixDiscordPipe(FileDescriptor fd, std::chrono::milliseconds io_limit, UnixDiscordPipeConnector::Endpoint endpoint,
                  std::shared_ptr<UnixDiscordPipeConnector::Silent> silent)
      : fd_(std::move(fd)), io_limit_(io_limit), endpoint_(std::move(endpoint)), silent_(std::move(silent)) {}

  Status write_all(std::string_view bytes) override {
    auto written = vessmark::write_all(fd_.get(), bytes, io_limit_);
    if (!written) note_silence(written.error());
    return written;
  }

  Result<std::string> read_exact(std::size_t count) override {
    auto read = vessmark::read_exact(fd_.get(), count, io_limit_);
    if (!read) note_silence(read.error());
    return read;
  }

 private:
  // A peer that let the whole time limit pass is silent: it is passed over until a new one
  // listens at its path.
  void note_silence(const std::string& error) {
    if (error != os_error_text(ETIMEDOUT)) return;
    std::lock_guard lock(silent_->mutex);
    silent_->endpoints.push_back(endpoint_);
  }

  FileDescriptor fd_;
  std::chrono::milliseconds io_limit_;
  UnixDiscordPipeConnector::Endpoint endpoint_;
  std::shared_ptr<UnixDiscordPipeConnector::Silent> silent_;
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
    : runtime_dir_(std::move(runtime_dir)), silent_(std::make_shared<Silent>()) {}

bool UnixDiscordPipeConnector::is_silent(const Endpoint& endpoint) {
  std::lock_guard lock(silent_->mutex);
  // An entry whose path now names another socket (or none) is forgotten: that peer went away.
  std::erase_if(silent_->endpoints, [&](const Endpoint& known) {
    return known.path == endpoint.path && !known.same_file(endpoint);
  });
  for (const auto& known : silent_->endpoints) {
    if (known.path == endpoint.path) return true;
  }
  return false;
}

Result<std::unique_ptr<DiscordPipe>> UnixDiscordPipeConnector::connect(std::chrono::milliseconds io_limit) {
  std::string last_error = "no Discord socket";
  for (const auto& path : discord_ipc_socket_paths(runtime_dir_)) {
    auto endpoint = endpoint_of(path);
    if (!endpoint) {
      last_error = os_error_text(errno);
      continue;
    }
    if (is_silent(*endpoint)) {
      last_error = "the Discord socket " + path.string() + " did not answer before";
      continue;
    }
    auto fd = connect_unix_socket(path, io_limit);
    if (fd) return std::make_unique<UnixDiscordPipe>(std::move(*fd), io_limit, *endpoint, silent_);
    // A listener whose queue stays full lets the connect itself run out of time.
    if (fd.error() == os_error_text(EAGAIN) || fd.error() == os_error_text(ETIMEDOUT)) {
      std::lock_guard lock(silent_->mutex);
      silent_->endpoints.push_back(*endpoint);
    }
    last_error = fd.error();
  }
  return fail(last_error);
}

}  // namespace vessmark
