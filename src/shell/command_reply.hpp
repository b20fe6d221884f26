#pragma once
// The one answer to one command call. A page's promise waits on it, so it is answered exactly
// once: the first answer wins and later ones are ignored, and when the last copy of an unanswered
// reply goes away (a handler that forgot it, a task that was dropped) it answers with an error
// itself. Copies share the one answer, so a reply fits in a std::function task.
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vessmark {

class CommandReply {
 public:
  // The backend's way to deliver the answer: a JSON text, or an error text for the page
  // unchanged. Called once, on the thread that answers.
  using Sink = std::function<void(Result<std::string> answer)>;

  explicit CommandReply(Sink sink);

  // Any thread.
  void resolve(std::string answer_json) const;
  void reject(std::string error) const;
  void answer(Result<std::string> answer) const;
  bool answered() const;

 private:
  struct State {
    std::mutex mutex;
    Sink sink;
    ~State();
  };
  std::shared_ptr<State> state_;
};

// What reaches the page: an answer that is not JSON becomes an error, so the page's promise never
// resolves with something its JSON reader would choke on. Any thread.
Result<std::string> checked_answer(Result<std::string> answer);

// A sink for a backend whose answers must be settled on the main thread: the answer is checked
// (checked_answer) on the answering thread, then `settle` runs on `main_thread`, at once when that
// is the answering thread and through `post` otherwise. The sink hands `settle` itself over to the
// posted task, so whatever thread answered, the last reference to what `settle` holds (a web
// engine's reply and script context, which must never be released on another thread) goes on the
// main thread.
CommandReply::Sink main_thread_sink(std::thread::id main_thread, std::function<void(std::function<void()>)> post,
                                    std::function<void(const Result<std::string>& answer)> settle);

// What a reply answers when it is dropped unanswered.
inline constexpr const char* reply_dropped_text = "the command ended without an answer";

}  // namespace vessmark
