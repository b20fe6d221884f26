#include "shell/navigation_moment.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(NavigationMoment, WebAddressesAreJudgedOnTheMainFrameOnly) {
  using enum NavigationMoment;
  struct Case {
    const char* url;
    bool requested, answered, failed;
  };
  const Case cases[] = {
      // A web address may be an embedded frame's: it is judged only once it is known to be the
      // main frame's, on its answer or on a failure without one.
      {"https://video.example/embed/1", false, true, true},
      {"http://127.0.0.1:43610/index.html", false, true, true},
      {"HTTPS://Example.com/", false, true, true},
      // Other schemes may never get an answer: judged as requested, in any frame.
      {"data:text/html,<p>x</p>", true, false, false},
      {"about:blank", true, false, false},
      {"blob:http://127.0.0.1:43610/1", true, false, false},
      {"file:///etc/passwd", true, false, false},
      {"mailto:a@example.com", true, false, false},
      {"vessmark://app/index.html", true, false, false},
      {"", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(policy_decides_at(requested, c.url), c.requested);
    EXPECT_EQ(policy_decides_at(main_frame_answered, c.url), c.answered);
    EXPECT_EQ(policy_decides_at(main_frame_failed, c.url), c.failed);
  }
}

}  // namespace
}  // namespace vessmark
