#pragma once
// The plugin registry of the media framework that the web engine plays sound with. A page's first
// media start reads it, and rebuilds it on the page's own thread when it is missing or stale (a new
// profile, a framework update): every call of that page then waits for the scan, many seconds on a
// busy machine. The launcher brings the registry up to date itself, at start, away from every page,
// and holds the pages' media until that has ended.
#include <functional>

namespace vessmark {

class MediaRegistry {
 public:
  virtual ~MediaRegistry() = default;
  // Calls `done` once, when the refresh has ended (well or not) or its time limit has passed,
  // whichever comes first: at once, on the calling thread, when that moment is behind us, else
  // later on a thread of the refresh. Any thread.
  virtual void when_settled(std::function<void()> done) = 0;
};

}  // namespace vessmark
