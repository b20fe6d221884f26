#pragma once
// Whether a window whose page lost its web process (the engine's process ran out of memory, a
// graphics driver fault killed it) loads its page again. A page that only died once in a while is
// started again every time; a page whose process dies again at once would otherwise be reloaded
// in a loop that burns the machine and never shows anything, so past a few ends within a short
// span the window gives up and says so instead.
//
// The clock is the caller's: every call is given the moment of the end, so the rule is tested
// with moments a test chooses. One object per window. Main thread.
#include <chrono>
#include <cstddef>
#include <deque>

namespace vessmark {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  // This many ends within `span` make the window give up.
  static constexpr std::size_t ends_allowed = 3;
  static constexpr Clock::duration span = std::chrono::seconds(60);

  // Notes that the page's process ended at `now` (moments given in order); true when the page may
  // be loaded again, false when this end is the `ends_allowed`-th within `span`.
  bool may_restart(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;  // the ends within `span` of the latest one, oldest first
};

// What a window shows instead of its page once it has given up.
inline constexpr const char* page_stopped_text =
    "The page of this window stopped unexpectedly and could not be started again.";

}  // namespace vessmark
