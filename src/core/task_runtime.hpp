#pragma once
// A pool of worker threads for the launcher's network work (updates, remote requests). Tasks are
// plain functions that may block for a whole network wait; they start in the order they were
// queued. A task that finds every worker busy gets a worker of its own, up to a cap, so tasks that
// wait on a silent peer never hold up the ones behind them; workers beyond the pool's base size
// end after they have been idle for a while. Destroying the runtime runs every task already queued
// and then joins the workers.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace vessmark {

class TaskRuntime {
 public:
  // Enough for every command a page can have waiting at once; past it, tasks wait in the queue.
  static constexpr size_t default_max_threads = 64;

  // `threads` workers run for the runtime's whole life (at least one); more are started while
  // every worker is busy, up to `max_threads` in all, and end after `idle_time` without work.
  // `name` prefixes the worker threads' names (shown by debuggers and top), numbered from 0.
  explicit TaskRuntime(size_t threads, std::string name = "vessmark-task", size_t max_threads = default_max_threads,
                       std::chrono::milliseconds idle_time = std::chrono::seconds(30));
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

  // Workers running now. Any thread.
  size_t thread_count() const;

 private:
  // Starts a worker; mutex_ is held.
  void start_worker();
  void work();
  // Joins the workers that have ended. Not with mutex_ held.
  void join_ended();

  const std::string name_;
  const size_t base_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds idle_time_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  size_t idle_ = 0;     // workers not running a task (waiting, or started and not yet looking)
  size_t started_ = 0;  // workers ever started, for their names
  std::list<std::thread> workers_;  // running
  std::vector<std::thread> ended_;  // returned from work(), not joined yet
};

// Runs a task to its end on the calling thread and gives its result: for code that has no
// runtime to hand (start-up, a plain thread) but calls a task body. Tasks here are blocking
// functions, so this is a direct call; it exists so such call sites say what they mean.
template <class F>
auto block_on(F&& task) -> std::invoke_result_t<F> {
  return std::forward<F>(task)();
}

}  // namespace vessmark
