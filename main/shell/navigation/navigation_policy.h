#pragma once
// Which navigations the web view keeps and which go to the default browser.
// Pure functions over the URL text; the web view's policy handler (main
// thread) acts on the answer.

#include <string_view>

namespace ondrel {

enum class NavDecision {
  allow,        // the view loads it
  openOutside,  // the default handler opens it; the view stays
  cancel,       // nobody loads it
};

// A navigation inside the view. Loopback http(s) stays, other hosts and mail
// links go outside; only the schemes the front end uses are loaded, so a
// file: or custom scheme can never start another program.
NavDecision decideNavigation(std::string_view url);

// A request for a new window: never a second view; http, https and mailto
// go to the default handler, anything else is dropped.
NavDecision decideNewWindow(std::string_view url);

}  // namespace ondrel
