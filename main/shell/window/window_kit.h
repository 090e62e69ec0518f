#pragma once
// The window half of the program (GTK and WebKitGTK: the main window and its
// web view, the dialogs, the Sign in with Apple window) is a module of its
// own, ondrel-window.so, which the program loads only for a windowed run: a
// headless start never maps the toolkit, whose hundreds of libraries cost
// more start-up time than everything else. The program reaches the module
// only through these interfaces (virtual calls, no toolkit header), and the
// module calls back into the program's own code, which the program exports.
// Main thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/apple_sign_in.h"
#include "shell/defaults/user_defaults.h"
#include "shell/theme/theme.h"
#include "shell/updates/app_updates.h"

typedef struct _GApplication GApplication;
typedef struct _GMenuModel GMenuModel;
typedef struct _GtkWindow GtkWindow;

namespace ondrel {

class WebViewHost;

// The main window holding the web view.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // nullptr once the window has been closed.
  virtual GtkWindow* window() const = 0;
  virtual bool visible() const = 0;
  virtual std::optional<WindowFrame> frame() const = 0;
  // Called once, just before the window closes.
  virtual void onClosing(std::function<void()> closing) = 0;
  virtual ThemeTarget themeTarget() = 0;
  virtual void present() = 0;
  virtual void iconify() = 0;
  // The web view: HTML with no base address, an address with a time limit
  // for its content to start arriving, one of WebKit's editing commands.
  virtual void showHtml(const std::string& html) = 0;
  virtual void load(const std::string& uri, std::chrono::seconds limit) = 0;
  virtual void edit(const char* command) = 0;
};

class WindowKit {
 public:
  virtual ~WindowKit() = default;
  // Initialises the toolkit; false when there is no display.
  virtual bool init() = 0;
  // A GtkApplication.
  virtual GApplication* newApplication(const char* id) = 0;
  virtual void setMenubar(GApplication* app, GMenuModel* menu) = 0;
  // Made, sized and shown; `saved` replaces the centred default frame.
  virtual std::unique_ptr<AppWindow> openWindow(GApplication* app, WebViewHost& host,
                                                const std::optional<WindowFrame>& saved) = 0;
  virtual void present(GtkWindow* window) = 0;
  // A modal alert titled "Ondrel"; `dismissed` runs when it closes. With no
  // parent it stands alone.
  virtual void showAlert(GtkWindow* parent, const std::string& message, std::function<void()> dismissed) = 0;
  virtual void showAbout(GtkWindow* parent, const std::filesystem::path& resourceDir, const char* iconName) = 0;
  virtual void showBluetoothNotice(GtkWindow* parent, const std::string& lang) = 0;
  // The update answers as dialogs over `parent`, asked each time one opens.
  virtual std::unique_ptr<UpdatePresenter> updateDialogs(std::function<GtkWindow*()> parent,
                                                         std::function<std::string()> lang, std::string version,
                                                         std::string build) = 0;
  virtual AppleWindowMaker appleSignIn() = 0;
};

// The module's entry point, looked up by this name.
inline constexpr const char* kWindowKitEntry = "ondrel_window_kit";
using WindowKitEntry = WindowKit* (*)();

// Loads ondrel-window.so from beside the program, else from the installed
// library folder; the kit (never unloaded), or nullptr and `why`.
WindowKit* loadWindowKit(std::string& why);

}  // namespace ondrel
