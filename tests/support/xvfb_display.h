#pragma once
// A virtual X display for tests of the window: Xvfb on a display number it
// picks itself (-displayfd), stopped by its process id; plus the X tools the
// tests drive it with (xdotool for keys and windows, ImageMagick's import for
// screenshots), run without a shell.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ondrel::testing {

// Runs a program (looked up on PATH) with extra environment, waits at most
// `timeout`; its standard output, and its exit status in `status` (-1 when
// it could not start or was killed for taking too long).
std::string runTool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    int* status = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(30));

class XvfbDisplay {
 public:
  // Starts the server and waits (30 s at most) until it has a display;
  // running() false and error() say when it could not start.
  explicit XvfbDisplay(int width = 1600, int height = 1000);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool running() const { return pid_ > 0 && !name_.empty(); }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& name() const { return name_; }

  // A tool run on this display.
  std::string tool(const std::vector<std::string>& argv, int* status = nullptr) const;
  // Visible top-level windows whose title is exactly `title`.
  std::vector<std::string> windows(const std::string& title) const;
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Geometry> geometry(const std::string& window) const;
  // The colour of one screen pixel as "#RRGGBB".
  std::string pixel(int x, int y) const;
  // Focuses `window` and sends it a key ("Return", "Escape", "ctrl+q").
  bool key(const std::string& window, const std::string& keys) const;
  bool type(const std::string& window, const std::string& text) const;
  bool click(const std::string& window, int x, int y) const;
  // A screenshot of the whole screen into `file` (PNG).
  bool screenshot(const std::string& file) const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string name_;
  std::string error_;
};

}  // namespace ondrel::testing
