#include "core/task_runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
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
    TaskRuntime runtime(2);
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
