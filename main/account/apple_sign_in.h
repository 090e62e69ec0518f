#pragma once
// What the account needs of the Sign in with Apple window, without knowing
// the toolkit: a window showing Apple's authorization page that captures the
// form Apple posts to the redirect address and never lets it leave. The
// shell installs a maker over WebKitGTK (account/web/); without one, the
// sign-in cannot open. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ondrel {

// The captured form fields (state, id_token, user, error, ...).
using AppleFields = std::map<std::string, std::string>;
// Called at most once: the fields, or none when the window was closed first.
using AppleDone = std::function<void(std::optional<AppleFields>)>;

class AppleSignInWindow {
 public:
  virtual ~AppleSignInWindow() = default;
  virtual void show() = 0;
  // Closes the window without a result (another sign-in took its place).
  virtual void close() {}
};

struct AppleSignInRequest {
  std::string url;       // Apple's authorization address
  std::string redirect;  // where Apple posts the result: captured, never loaded
  void* parent = nullptr;  // the main window (a GtkWindow*), or none
};

using AppleWindowMaker = std::function<std::shared_ptr<AppleSignInWindow>(const AppleSignInRequest&, AppleDone)>;

}  // namespace ondrel
