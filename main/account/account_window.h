#pragma once
// What the account needs of the shell's main window, without knowing the
// toolkit: bring it to the front (after a sign-in in the browser) and be the
// parent of a sign-in window. The shell implements it over GTK; a headless
// run hands the account none. Main thread.

namespace ondrel {

// The sign-in windows' own answers when they cannot be shown.
inline constexpr const char* NO_SIGNIN_WINDOW = "không có cửa sổ để đăng nhập";
inline constexpr const char* CANNOT_OPEN_SIGNIN = "Không mở được cửa sổ đăng nhập";

class AccountWindow {
 public:
  virtual ~AccountWindow() = default;
  virtual void bringToFront() = 0;
  // The toolkit's window (a GtkWindow* in the shell) that a sign-in window is
  // made transient for.
  virtual void* nativeParent() = 0;
};

}  // namespace ondrel
