#include "core/task_runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace vessmark {

TaskRuntime::TaskRuntime(size_t threads, std::string name, size_t max_threads, std::chrono::milliseconds idle_time)
    : name_(std::move(name)),
      base_threads_(std::max<size_t>(threads, 1)),
      max_threads_(std::max(max_threads, base_threads_)),
      idle_time_(idle_time) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < base_threads_; ++i) start_worker();
}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Workers end only once the queue is empty, and none is started while stopping; a task that
  // spawns another still finds its own worker to run it.
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (std::thread& worker : workers_) threads.push_back(std::move(worker));
      workers_.clear();
      for (std::thread& worker : ended_) threads.push_back(std::move(worker));
      ended_.clear();
    }
    if (threads.empty()) return;
    for (std::thread& worker : threads) worker.join();
  }
}

size_t TaskRuntime::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskRuntime::start_worker() {
  workers_.emplace_back([this] { work(); });
  ++idle_;  // a worker that has not reached the queue yet will take a task as soon as it does
  // Linux limits thread names to 15 bytes.
  const std::string thread_name = (name_ + "-" + std::to_string(started_++)).substr(0, 15);
  pthread_setname_np(workers_.back().native_handle(), thread_name.c_str());
}

void TaskRuntime::spawn(std::function<void()> task) {
  join_ended();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Idle workers each take one queued task; a task beyond them would wait behind tasks that may
    // block for a whole network wait, so it gets a worker of its own while the cap allows.
    if (queue_.size() > idle_ && workers_.size() < max_threads_ && !stopping_) {
      try {
        start_worker();
      } catch (const std::system_error&) {
        // No thread to be had: the task waits for a busy worker instead.
      }
    }
  }
  wake_.notify_one();
}

void TaskRuntime::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task's exception must not end the worker (or the process); see spawn().
      }
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      ++idle_;
      continue;
    }
    // Queued work still runs after shutdown began: a dropped task would leave its future broken
    // and its caller's work half done.
    if (stopping_) {
      --idle_;
      return;
    }
    const bool woken = wake_.wait_for(lock, idle_time_, [this] { return stopping_ || !queue_.empty(); });
    if (!woken && workers_.size() > base_threads_) {
      --idle_;
      // A worker started for a busy moment ends when the moment has passed; it hands its own
      // handle over to be joined by the next spawn or by the destructor.
      const auto self = std::find_if(workers_.begin(), workers_.end(),
                                     [](const std::thread& worker) { return worker.get_id() == std::this_thread::get_id(); });
      if (self != workers_.end()) {
        ended_.push_back(std::move(*self));
        workers_.erase(self);
      }
      return;
    }
  }
}

void TaskRuntime::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (std::thread& worker : ended) worker.join();
}

}  // namespace vessmark
