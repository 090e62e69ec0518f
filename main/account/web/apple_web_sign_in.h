#pragma once
// The Sign in with Apple window over GTK and WebKitGTK: Apple's page in a
// web view of its own (an ephemeral website data manager: nothing kept,
// nothing shared with the main view), a page script in every frame that
// captures the form Apple posts to the redirect address, and a navigation
// check that cancels every request to that address and takes its fields
// from the address's query and fragment (WebKitGTK does not show a post's
// body). The result is reported once; closing the window reports none.
// Its own library, so the account core stays free of GTK. Main thread only.

#include <memory>
#include <string>

#include "account/apple_sign_in.h"

namespace ondrel {

struct AppleWebOptions {
  bool pageScript = true;  // tests leave it out to reach the navigation check
};

// The maker the shell installs into the account service.
AppleWindowMaker appleWebSignIn(AppleWebOptions options = {});

// The page script with `redirect` embedded as a one-element JSON array.
std::string applePageScript(const std::string& redirect);

}  // namespace ondrel
