#include "shell/command_reply.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace vessmark {

CommandReply::CommandReply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

CommandReply::State::~State() {
  if (sink) sink(fail(reply_dropped_text));
}

void CommandReply::resolve(std::string answer_json) const { answer(std::move(answer_json)); }

void CommandReply::reject(std::string error) const { answer(fail(std::move(error))); }

void CommandReply::answer(Result<std::string> answer) const {
  if (!state_) return;
  Sink sink;
  {
    // Taken out under the lock, so that two threads (or a sink that re-enters) cannot answer twice.
    std::lock_guard lock(state_->mutex);
    sink = std::exchange(state_->sink, nullptr);
  }
  if (sink) sink(std::move(answer));
}

bool CommandReply::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->sink;
}

Result<std::string> checked_answer(Result<std::string> answer) {
  if (answer && !nlohmann::json::accept(*answer)) return fail("the command answered with invalid JSON");
  return answer;
}

CommandReply::Sink main_thread_sink(std::thread::id main_thread, std::function<void(std::function<void()>)> post,
                                    std::function<void(const Result<std::string>& answer)> settle) {
  return [main_thread, post = std::move(post), settle = std::move(settle)](Result<std::string> answer) mutable {
    // Taken out of the sink: the sink itself is released on the answering thread, after the posted
    // task may already have run and gone.
    auto held = std::move(settle);
    settle = nullptr;
    answer = checked_answer(std::move(answer));
    if (std::this_thread::get_id() == main_thread) {
      held(answer);
      return;
    }
    post([held = std::move(held), answer = std::move(answer)] { held(answer); });
  };
}

}  // namespace vessmark
