/*
 * Assembles a display, a session bus and a home folder, and describes them to the program through
 * environment(). The constructor lays out files under home, and environment() points the XDG
 * variables at those same subfolders, so the two must change together.
 */
#include "support/windowed_desktop.h"

namespace ondrel::testing {

namespace fs = std::filesystem;

WindowedDesktop::WindowedDesktop() {
  // Without a display nothing else is set up: bus_ stays null and environment() gives an empty bus
  // address.
  if (!display_.running()) return;
  bus_ = std::make_unique<SessionBus>();
  const fs::path home = dir_ / "home";
  // GLib and WebKit want a runtime folder only its owner can enter.
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // The script appends its first argument as one line, so earlier addresses stay in the log.
  const fs::path script =
      dir_.write("browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + browserLog().string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // This lies in applications under XDG_DATA_HOME, where desktop entries are looked up by name; %u
  // hands the script a single address.
  dir_.write("home/data/applications/ondrel-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
  // Found through XDG_CONFIG_HOME; the names here must equal the desktop entry's file name.
  dir_.write("home/config/mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/http=ondrel-test-browser.desktop\n"
             "x-scheme-handler/https=ondrel-test-browser.desktop\n"
             "x-scheme-handler/mailto=ondrel-test-browser.desktop\n");
}

std::map<std::string, std::string> WindowedDesktop::environment() const {
  const fs::path home = dir_ / "home";
  return {{"DISPLAY", display_.name()},
          {"GDK_BACKEND", "x11"},
          {"WAYLAND_DISPLAY", ""},
          {"DBUS_SESSION_BUS_ADDRESS", bus_ ? bus_->address() : std::string()},
          {"HOME", home.string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"XDG_RUNTIME_DIR", (home / "runtime").string()},
          {"NO_AT_BRIDGE", "1"},
          // Xvfb has no GPU: WebKit paints through shared memory.
          {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
          {"LANG", "C.UTF-8"}};
}

}  // namespace ondrel::testing
