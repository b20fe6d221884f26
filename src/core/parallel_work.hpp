#pragma once
// Independent pieces of work shared out over a few threads, or done beside the caller. Every thread
// started here carries the name the caller gives (at most 15 bytes are kept).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "core/thread_name.hpp"

namespace vessmark {

// Runs `work(i)` for every i below `count`, spread over up to `threads` threads, the calling one
// among them; returns once every piece is done. `work` must not throw. Any thread.
template <class Work>
void for_each_in_parallel(std::size_t count, std::size_t threads, const char* thread_name, const Work& work) {
  std::atomic<std::size_t> next = 0;
  auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < std::min(threads, count); ++i) {
    try {
      helpers.emplace_back([&run, thread_name] {
        name_this_thread(thread_name);
        run();
      });
    } catch (const std::system_error&) {
      break;  // fewer helpers than asked for: the work is shared among those there are
    }
  }
  run();
}  // the helpers are joined here

// Starts `work` on a thread of its own, joined when the answer is destroyed; when no thread can be
// started, does the work on the calling thread before returning. `work` must not throw. Any thread.
template <class Work>
std::jthread start_beside(const char* thread_name, Work work) {
  try {
    return std::jthread([work, thread_name] {
      name_this_thread(thread_name);
      work();
    });
  } catch (const std::system_error&) {
    work();
    return {};
  }
}

}  // namespace vessmark
