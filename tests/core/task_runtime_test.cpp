#include "core/task_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>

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
  // Each task waits for all three to have started: this ends only when three run at once.
  std::latch all_started(3);
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(runtime.submit([&] { all_started.arrive_and_wait(); }));
  for (auto& task : tasks) task.get();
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
  std::latch three_running(3);
  std::atomic<int> started = 0, done = 0;
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(runtime.submit([&] {
      if (++started <= 3) three_running.count_down();
      gate.wait();
      ++done;
    }));
  }
  three_running.wait();
  EXPECT_EQ(runtime.thread_count(), 3u);
  EXPECT_EQ(started, 3);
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
