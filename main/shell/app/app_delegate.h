#pragma once
// The application delegate: the launch sequence (controller, hooks, menus,
// window and web view unless headless, start), the fatal-error path with the
// program's exit statuses, the signals that ask the application to quit, and
// the one shutdown of the controller when the application ends. It is also
// the web view's host and the target of the menu actions. Everything here
// runs on the main thread; the server's ready notice and the share hook come
// from other threads and are posted to it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/services.h"
#include "model/launch_options.h"
#include "shell/window/web_view.h"

typedef struct _GApplication GApplication;
typedef struct _GMenu GMenu;

namespace ondrel {

class AppCore;
class AppUpdates;
class Desktop;
class AppWindow;
class ScriptBridge;
class ThemeController;
class UpdatePresenter;
class UserDefaults;
class WindowKit;

// The desktop's name for the program: the application id, the desktop
// entry's name and the icon's.
inline constexpr const char* kApplicationId = "org.ondrel.Ondrel";

// Exit statuses of the program.
inline constexpr int kExitOK = 0;
inline constexpr int kExitNoSound = 1;    // the sound package could not be loaded; also no display
inline constexpr int kExitNoOutput = 69;  // the audio output did not open (EX_UNAVAILABLE)

class AppDelegate final : public WebViewHost {
 public:
  // `app` is a GtkApplication made by `kit` unless headless; headless has no
  // kit.
  AppDelegate(GApplication* app, WindowKit* kit, LaunchOptions options, CoreServices services);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The application's "activate": the launch sequence, once.
  void launch();
  // The application's "shutdown": stops the controller once.
  void terminate();
  int exitStatus() const { return status_; }

  // WebViewHost
  void openOutside(const std::string& uri) override;
  void scriptMessage(const std::string& json) override;
  void loadFailed() override;
  std::string lang() const override;
  GtkWindow* panelParent() override;

 private:
  class AccountWindowLink;

  void fatal(const std::string& message, int status);
  void quit();
  void installSignals();
  void installHooks();
  void openWindow();
  void buildMenu();
  void applyTheme(const std::string& theme);
  void loadUI();
  void showBluetooth();
  void openInBrowser();
  void openRecordings();
  // The outcome handler of a desktop action started from the menu or the
  // window: a failure goes to the change log and an alert. Main thread.
  std::function<void(const std::string& why)> sayIfFailed(std::string what);
  void share(const std::vector<std::filesystem::path>& files);
  void saveFrame();
  void makeUpdates();
  // A main-queue task that runs only while the delegate lives.
  std::function<void()> guarded(std::function<void(AppDelegate&)> work);

  GApplication* app_;
  WindowKit* kit_;
  LaunchOptions opts_;
  CoreServices services_;
  std::shared_ptr<AppCore> core_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<ThemeController> theme_;
  std::unique_ptr<ScriptBridge> bridge_;
  std::shared_ptr<AccountWindowLink> accountWindow_;
  std::unique_ptr<UpdatePresenter> updateAnswers_;
  std::unique_ptr<AppUpdates> updates_;
  GMenu* menu_ = nullptr;
  std::uint16_t port_ = 0;
  std::vector<unsigned> signalSources_;
  bool launched_ = false;
  bool terminated_ = false;
  bool held_ = false;
  bool retryPending_ = false;
  int status_ = kExitOK;
  std::shared_ptr<AppDelegate*> alive_;
};

}  // namespace ondrel
