#pragma once
// When a backend judges an address by a window's navigation rule (WindowHooks::navigation) in its
// own code. The rule judges main-frame navigations only: a frame embedded in the page loads
// whatever the rule would say about it as a page. A web view may tell a main-frame navigation from
// a frame's only once the answer has arrived (WebKitGTK does), so a refused web address is stopped
// before its request by the web engine itself (the rule handed over as content-blocker rules), and
// the backend judges web addresses on the main frame's answer, as a second guard, or when the main
// frame's load fails before any answer (which is how the engine's stop shows); an address of
// another scheme may never get an answer and is judged as it is requested, in whatever frame.
//
// Any thread.
#include <string_view>

namespace vessmark {

enum class NavigationMoment {
  requested,            // some frame is about to load the address; which one is not known
  main_frame_answered,  // the main frame's answer arrived and is not shown yet
  main_frame_failed,    // the main frame's load failed before any answer arrived
};

// True when the policy is asked about `url` at `moment`.
bool policy_decides_at(NavigationMoment moment, std::string_view url);

}  // namespace vessmark
