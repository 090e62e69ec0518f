#pragma once
// The desktop a test runs the program's window on: a virtual X display
// (Xvfb), a private D-Bus session, and a temporary home whose default
// browser and mail program is a test desktop entry that appends every
// address it is given to a log, so a test sees what the program handed
// outside. environment() is what the program is started with.
//
// Test thread only.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace ondrel::testing {

class WindowedDesktop {
 public:
  // Starts the display and, when it runs, the session bus and the home;
  // running() false and error() say when the display could not start.
  // Throws std::runtime_error when the bus does not come up.
  WindowedDesktop();
  WindowedDesktop(const WindowedDesktop&) = delete;
  WindowedDesktop& operator=(const WindowedDesktop&) = delete;

  bool running() const { return display_.running(); }
  const std::string& error() const { return display_.error(); }
  const XvfbDisplay& display() const { return display_; }

  // GTK on X11 on the display, the private bus, HOME and the XDG folders in
  // the temporary home, no accessibility bus, WebKit painting without a GPU.
  std::map<std::string, std::string> environment() const;
  // The addresses the test browser was given, one a line (no file before the first).
  std::filesystem::path browserLog() const { return dir_ / "browser.txt"; }

 private:
  TempDir dir_;
  XvfbDisplay display_;
  std::unique_ptr<SessionBus> bus_;
};

}  // namespace ondrel::testing
