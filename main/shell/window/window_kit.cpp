// The window module's side of window_kit.h: the toolkit behind the kit's
// interface, and the one entry point the program looks up.

#include "shell/window/window_kit.h"

#include <gtk/gtk.h>

#include "account/web/apple_web_sign_in.h"
#include "shell/desktop/desktop_dialogs.h"
#include "shell/desktop/update_dialogs.h"
#include "shell/window/main_window.h"

namespace ondrel {

namespace {

// Forwards each call to GTK or to the module's own functions and keeps no state, so one instance
// can serve the whole run. The applications passed in must be GtkApplications, as newApplication
// makes them, because the casts rely on it.
class GtkWindowKit final : public WindowKit {
 public:
  // Unlike gtk_init, this returns false instead of ending the program when no display can be
  // opened.
  bool init() override { return gtk_init_check(nullptr, nullptr); }

  GApplication* newApplication(const char* id) override {
    // Non-unique means a second start runs as its own instance instead of activating the first;
    // takeInstanceSlot tells such instances apart.
    return G_APPLICATION(gtk_application_new(id, G_APPLICATION_NON_UNIQUE));
  }

  void setMenubar(GApplication* app, GMenuModel* menu) override {
    gtk_application_set_menubar(GTK_APPLICATION(app), menu);
  }

  std::unique_ptr<AppWindow> openWindow(GApplication* app, WebViewHost& host,
                                        const std::optional<WindowFrame>& saved) override {
    return std::make_unique<MainWindow>(GTK_APPLICATION(app), host, saved);
  }

  void present(GtkWindow* window) override {
    if (window) gtk_window_present(window);
  }

  void showAlert(GtkWindow* parent, const std::string& message, std::function<void()> dismissed) override {
    // The qualified name is needed: a bare showAlert would find this method and call itself. The
    // same holds for the two below.
    ondrel::showAlert(parent, message, std::move(dismissed));
  }

  void showAbout(GtkWindow* parent, const std::filesystem::path& resourceDir, const char* iconName) override {
    ondrel::showAbout(parent, resourceDir, iconName);
  }

  void showBluetoothNotice(GtkWindow* parent, const std::string& lang) override {
    ondrel::showBluetoothNotice(parent, lang);
  }

  std::unique_ptr<UpdatePresenter> updateDialogs(std::function<GtkWindow*()> parent, std::function<std::string()> lang,
                                                 std::string version, std::string build) override {
    return std::make_unique<UpdateDialogs>(std::move(parent), std::move(lang), std::move(version), std::move(build));
  }

  AppleWindowMaker appleSignIn() override { return appleWebSignIn(); }
};

}  // namespace

}  // namespace ondrel

// C linkage keeps the name unmangled, so a lookup of "ondrel_window_kit" finds it, and default
// visibility exports it. The kit is built on the first call and shared by later ones; callers must
// not delete it.
extern "C" __attribute__((visibility("default"))) ondrel::WindowKit* ondrel_window_kit() {
  static ondrel::GtkWindowKit kit;
  return &kit;
}
