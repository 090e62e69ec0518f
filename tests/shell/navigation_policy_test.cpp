// Which navigations stay in the view, which go to the default handler and
// which nobody loads, for links inside the view and new-window requests.

#include <gtest/gtest.h>

#include "shell/navigation/navigation_policy.h"

namespace ondrel {
namespace {

// One URL with the decision expected for a navigation inside the view and for a new-window
// request.
struct NavigationRow {
  const char* url;
  NavDecision inView;
  NavDecision newWindow;
};

// Turns a decision into a word so that a failed row prints readably. The final return covers a
// value outside the three enumerators.
const char* name(NavDecision d) {
  switch (d) {
    case NavDecision::allow: return "allow";
    case NavDecision::openOutside: return "openOutside";
    case NavDecision::cancel: return "cancel";
  }
  return "?";
}

TEST(NavigationPolicy, DecidesEachUrl) {
  using enum NavDecision;
  const NavigationRow rows[] = {
      {"", allow, cancel},
      {"http://127.0.0.1:47815/", allow, openOutside},
      {"http://127.0.0.1:9/other", allow, openOutside},  // the port plays no part
      {"http://localhost:8080/x", allow, openOutside},
      {"HTTP://LOCALHOST/", allow, openOutside},
      {"https://127.0.0.1/", allow, openOutside},
      {"https://example.com/page", openOutside, openOutside},
      {"http://127.0.0.1.example.com/", openOutside, openOutside},
      {"http://[::1]:47815/", openOutside, openOutside},
      {"mailto:someone@example.com", openOutside, openOutside},
      {"about:blank", allow, cancel},
      {"data:text/html,<p>hi there</p>", allow, cancel},
      {"blob:http://127.0.0.1:47815/1234", allow, cancel},
      {"file:///etc/passwd", cancel, cancel},
      {"ftp://example.com/", cancel, cancel},
      {"steam://run/1", cancel, cancel},
      {"javascript:alert(1)", cancel, cancel},
      {"not a url", cancel, cancel},
      {"httpx://example.com/", cancel, cancel},
  };
  for (const NavigationRow& r : rows) {
    // EXPECT_STREQ compares the characters, where EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(name(decideNavigation(r.url)), name(r.inView)) << r.url;
    EXPECT_STREQ(name(decideNewWindow(r.url)), name(r.newWindow)) << r.url;
  }
}

}  // namespace
}  // namespace ondrel
