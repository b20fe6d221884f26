/*
 * A test double for the Discord pipe that keeps every pipe's traffic in one shared state under one
 * mutex. Each connect, while the state is running, adds an empty written buffer and returns a pipe
 * that appends its writes there. All pipes read from one reply queue that queue_reply fills, so
 * replies must be queued before the read that wants them.
 */
#include "platform/discord_pipe.hpp"

namespace vessmark {
namespace {

class FakeDiscordPipe final : public DiscordPipe {
 public:
  FakeDiscordPipe(std::shared_ptr<FakeDiscordPipeConnector::State> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}

  Status write_all(std::string_view bytes) override {
    std::lock_guard lock(state_->mutex);
    state_->written[index_].append(bytes);
    return {};
  }

  Result<std::string> read_exact(std::size_t count) override {
    std::lock_guard lock(state_->mutex);
    // A read asking for more than is queued fails and takes nothing, so the queued bytes stay for
    // a later read.
    if (state_->replies.size() < count) return fail("the Discord pipe did not answer in time");
    std::string bytes = state_->replies.substr(0, count);
    state_->replies.erase(0, count);
    return bytes;
  }

 private:
  std::shared_ptr<FakeDiscordPipeConnector::State> state_;
  std::size_t index_;
};

}  // namespace

FakeDiscordPipeConnector::FakeDiscordPipeConnector() : state_(std::make_shared<State>()) {}

Result<std::unique_ptr<DiscordPipe>> FakeDiscordPipeConnector::connect(std::chrono::milliseconds) {
  std::lock_guard lock(state_->mutex);
  if (!state_->running) return fail("no Discord endpoint accepted a connection");
  // The new pipe's index is this slot, so written() returns one string per connection in connect
  // order.
  state_->written.emplace_back();
  return std::make_unique<FakeDiscordPipe>(state_, state_->written.size() - 1);
}

void FakeDiscordPipeConnector::set_running(bool running) {
  std::lock_guard lock(state_->mutex);
  state_->running = running;
}

void FakeDiscordPipeConnector::queue_reply(std::string_view bytes) {
  std::lock_guard lock(state_->mutex);
  state_->replies.append(bytes);
}

std::vector<std::string> FakeDiscordPipeConnector::written() const {
  std::lock_guard lock(state_->mutex);
  return state_->written;
}

}  // namespace vessmark
