#include "app/startup/run.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

namespace vessmark {
namespace {

// Recursion that no optimiser can turn into a loop; the limit is never reached in practice.
volatile int recursion_limit = 1 << 30;
int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= recursion_limit) return frame[0];
  return overflow(depth + 1) + frame[0];
}

TEST(StackOverflowReporterDeathTest, NamesTheOverflowingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_stack_overflow_reporter();
        name_this_thread("deep-worker");
        overflow(0);
      },
      "thread 'deep-worker' has overflowed its stack");
}

TEST(ContextThread, BuildsTheContextWithALargeStack) {
  const AppContext context = build_context_on_its_own_thread();
  EXPECT_EQ(context.identifier, "net.vessmark.launcher");
  EXPECT_EQ(context.windows.size(), 1u);
}

TEST(ThreadNames, AreCutToWhatTheSystemKeeps) {
  name_this_thread("a-very-long-thread-name");
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "a-very-long-thr");
}

}  // namespace
}  // namespace vessmark
