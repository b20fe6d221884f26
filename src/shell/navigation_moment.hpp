#pragma once
// When a backend asks a window's navigation policy (WindowHooks::navigation) about an address.
// The policy judges main-frame navigations only: a frame embedded in the page loads whatever the
// policy would say about it as a page. A web view may tell a main-frame navigation from a frame's
// only once the answer has arrived (WebKitGTK does), so web addresses are judged then, or when the
// main frame's load fails before any answer; an address of another scheme may never get an answer
// and is judged as it is requested, in whatever frame.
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
