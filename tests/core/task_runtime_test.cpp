#include "core/task_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vessmark {
namespace {

TEST(TaskRuntime, SubmitCarriesValuesAndExceptions) {
  TaskRuntime runtime(2);
  EXPECT_EQ(runtime.thread_count(), 2u);
  std::future<int> value = runtime.submit([] { return 41 + 1; });
  std::future<void> thrown = runtime.submit([] { throw std::runtime_error("task failed"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(thrown.get(), std::runtime_error);
  // A task's exception did not take its worker down.
  EXPECT_EQ(runtime.submit([] { return 7; }).get(), 7);
}

TEST(TaskRuntime, WorkersRunTasksSideBySide) {
  TaskRuntime runtime(3);
  // Each task waits until all three have started: they all see it only when three run at once.
  // (Generous: the wait only turns a runtime that runs them one by one into a failure instead of a
  // hang.)
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::future<int>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(runtime.submit([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait_until(lock, give_up, [&] { return started == 3; });
      return started;
    }));
  }
  for (auto& task : tasks) EXPECT_EQ(task.get(), 3) << "tasks running side by side when this one gave up";
}

TEST(TaskRuntime, ShutdownRunsEveryQueuedTask) {
  std::atomic<int> done = 0;
  std::atomic<bool> exception_seen = false;
  {
    TaskRuntime runtime(2, "vessmark-task", /*max_threads=*/2);
    std::latch gate(1);
    // Block both workers so the rest is still queued when the runtime is destroyed.
    for (int i = 0; i < 2; ++i) runtime.spawn([&] { gate.wait(); });
    for (int i = 0; i < 100; ++i) {
      runtime.spawn([&, i] {
        if (i == 50) {
          exception_seen = true;
          throw std::runtime_error("dropped");
        }
        ++done;
      });
    }
    gate.count_down();
  }
  EXPECT_EQ(done, 99);
  EXPECT_TRUE(exception_seen);
}

// Tasks that wait on a peer that never answers (here: a gate only the test opens) must not hold up
// a task queued after them: it gets a worker of its own and finishes while they still wait.
TEST(TaskRuntime, WaitingTasksDoNotHoldUpTheOnesBehindThem) {
  TaskRuntime runtime(4);  // the launcher's base size
  std::latch gate(1);
  std::atomic<int> waiting = 0;
  std::vector<std::future<void>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(runtime.submit([&] {
      ++waiting;
      gate.wait();
    }));
  }
  std::future<int> quick = runtime.submit([] { return 7; });
  // Only a safety net against a hang: the answer comes as soon as a thread runs it.
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(quick.get(), 7);
  for (auto& task : slow) EXPECT_NE(task.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  gate.count_down();
  for (auto& task : slow) task.get();
  EXPECT_EQ(waiting, 12);
}

// Growth stops at the cap (later tasks wait their turn), and the workers started for a busy
// moment end once they have been idle, down to the base size.
TEST(TaskRuntime, GrowsUpToItsCapAndShrinksBack) {
  TaskRuntime runtime(1, "capped", /*max_threads=*/3, /*idle_time=*/std::chrono::milliseconds(20));
  std::latch gate(1);
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::atomic<int> done = 0;
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(runtime.submit([&] {
      {
        std::lock_guard lock(mutex);
        ++started;
        changed.notify_all();
      }
      gate.wait();
      ++done;
    }));
  }
  {
    // Generous: it only turns a runtime that does not grow into a failure instead of a hang.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return started >= 3; }))
        << started << " of 3 tasks ran at once";
  }
  EXPECT_EQ(runtime.thread_count(), 3u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, 3);
  }
  EXPECT_EQ(done, 0);
  gate.count_down();
  for (auto& task : tasks) task.get();
  EXPECT_EQ(done, 5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (runtime.thread_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(runtime.thread_count(), 1u);
  // What is left still works, and grows again when needed.
  EXPECT_EQ(runtime.submit([] { return 3; }).get(), 3);
}

TEST(TaskRuntime, NamesItsThreads) {
  TaskRuntime runtime(1, "net-worker");
  std::string name = runtime.submit([] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  }).get();
  EXPECT_EQ(name, "net-worker-0");
}

TEST(TaskRuntime, BlockOnRunsOnTheCallingThread) {
  std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on = block_on([] { return std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, caller);
}

}  // namespace
}  // namespace vessmark
