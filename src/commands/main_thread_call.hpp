#pragma once
// Window operations belong to the main thread; a task that needs one posts it there and waits for
// the answer. The main thread never waits on a task, so this cannot deadlock.
#include <future>
#include <memory>
#include <type_traits>

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace vessmark {

inline constexpr const char* shell_gone_text = "the launcher is shutting down";

// Runs `work` on the main thread and gives its Result. When the shell drops the posted work without
// running it (the loop has ended), the answer is `shell_gone_text`. Not on the main thread.
template <class F>
auto call_on_main_thread(Shell& shell, F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  shell.run_on_main_thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  promise.reset();  // only the posted work holds it now: dropping that work breaks the promise
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(shell_gone_text);
  }
}

}  // namespace vessmark
