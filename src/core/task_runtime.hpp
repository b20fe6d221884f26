#pragma once
// A fixed pool of worker threads for the launcher's network work (updates, remote requests).
// Tasks are plain functions that may block; they run in the order they were queued, spread over
// the workers. Destroying the runtime runs every task already queued and then joins the workers.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace vessmark {

class TaskRuntime {
 public:
  // `name` prefixes the worker threads' names (shown by debuggers and top), numbered from 0;
  // at least one worker is started.
  explicit TaskRuntime(size_t threads, std::string name = "vessmark-task");
  // Not from one of this runtime's own tasks.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Any thread. Fire and forget: an exception thrown by the task is dropped, never lets the
  // worker die (tasks report through their own results, not exceptions).
  void spawn(std::function<void()> task);

  // Any thread. The future carries the task's value, or its exception.
  template <class F>
  auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
    std::future<R> result = packaged->get_future();
    spawn([packaged] { (*packaged)(); });
    return result;
  }

  size_t thread_count() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Runs a task to its end on the calling thread and gives its result: for code that has no
// runtime to hand (start-up, a plain thread) but calls a task body. Tasks here are blocking
// functions, so this is a direct call; it exists so such call sites say what they mean.
template <class F>
auto block_on(F&& task) -> std::invoke_result_t<F> {
  return std::forward<F>(task)();
}

}  // namespace vessmark
