#include "shell/page_restarts.hpp"

namespace vessmark {

bool PageRestarts::may_restart(Clock::time_point now) {
  // An end exactly `span` before this one no longer counts.
  while (!ends_.empty() && now - ends_.front() >= span) ends_.pop_front();
  ends_.push_back(now);
  if (ends_.size() > ends_allowed) ends_.pop_front();
  return ends_.size() < ends_allowed;
}

}  // namespace vessmark
