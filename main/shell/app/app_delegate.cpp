/*
 * Runs the application from activation to shutdown: it builds the audio core, settings, menu and
 * optional window, then ties them together with callbacks. launch() builds the parts in dependency
 * order and starts the core last; when the HTTP server reports its port, loadUI() points the
 * window at the local page. terminate() takes the same parts down and is meant to run on the main
 * thread. Work arriving from other threads is posted to the core's main queue, and deferred work
 * holds only a weak reference to alive_, so it does nothing once the delegate is gone.
 */
#include "shell/app/app_delegate.h"

#include <glib-unix.h>
#include <gio/gio.h>

#include <csignal>
#include <iostream>
#include <map>

#include "account/account_service.h"
#include "api/http_server.h"
#include "common/desktop.h"
#include "common/main_queue.h"
#include "content/updates/http_client.h"
#include "core/app_core.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_manager.h"
#include "model/user_folders.h"
#include "shell/bridge/script_bridge.h"
#include "shell/defaults/user_defaults.h"
#include "shell/desktop/alert_texts.h"
#include "shell/desktop/desktop_links.h"
#include "shell/menus/menu_model.h"
#include "shell/theme/theme.h"
#include "shell/updates/app_updates.h"
#include "shell/updates/update_texts.h"
#include "shell/window/window_kit.h"

namespace ondrel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Shown until the front end loads; its background is the dark theme colour.
constexpr const char* kPlaceholder =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:#040807;color:#A39B84;font:15px -apple-system;display:flex;\n"
    "align-items:center;justify-content:center;height:100vh\">Đang khởi động Ondrel…</body></html>";

constexpr auto kRetryDelay = 500ms;
constexpr auto kLoadLimit = 60s;

// Returning G_SOURCE_CONTINUE keeps the source installed, so its id in signalSources_ stays valid
// until terminate() or the destructor removes it. A repeated signal simply asks the application to
// quit again.
gboolean quitOnSignal(gpointer app) {
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The main window as the account service sees it.
class AppDelegate::AccountWindowLink final : public AccountWindow {
 public:
  explicit AccountWindowLink(AppDelegate& delegate) : delegate_(delegate) {}
  void bringToFront() override {
    if (delegate_.window_) delegate_.window_->present();
  }
  void* nativeParent() override { return window(); }

 private:
  // Looked up on each call instead of being stored: window_ is empty before openWindow() and again
  // after terminate(), and callers then get null rather than a stale pointer.
  GtkWindow* window() const { return delegate_.window_ ? delegate_.window_->window() : nullptr; }
  AppDelegate& delegate_;
};

// alive_ is a shared token holding this pointer. Callbacks that may run late keep a weak_ptr to it
// and lock it before touching the delegate.
AppDelegate::AppDelegate(GApplication* app, WindowKit* kit, LaunchOptions options, CoreServices services)
    : app_(app), kit_(kit), opts_(std::move(options)), services_(std::move(services)),
      alive_(std::make_shared<AppDelegate*>(this)) {}

// The token goes first, so callbacks still queued find nothing to lock. After a normal terminate()
// the resets below act on empty pointers and signalSources_ is already cleared, so no source is
// removed twice.
AppDelegate::~AppDelegate() {
  alive_.reset();
  for (unsigned id : signalSources_) g_source_remove(id);
  updates_.reset();
  bridge_.reset();
  theme_.reset();
  window_.reset();
  core_.reset();
  if (menu_) g_object_unref(menu_);
}

// Wraps work for later execution. The lock shows that the delegate exists, not that its parts do:
// after terminate() the delegate may live on with core_ and window_ empty, so the work must still
// check those.
std::function<void()> AppDelegate::guarded(std::function<void(AppDelegate&)> work) {
  return [weak = std::weak_ptr<AppDelegate*>(alive_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  };
}

void AppDelegate::launch() {
  // A further activation only raises the existing window; building everything twice would replace
  // parts that callbacks already refer to.
  if (launched_) {
    if (window_) window_->present();
    return;
  }
  launched_ = true;
  // Before anything is built: a signal during start-up still ends the run
  // through the terminate path.
  installSignals();
  if (opts_.headless) {
    // A GApplication with no window and no hold ends its main loop, so a headless run takes a
    // hold. held_ records it, and terminate() gives it back exactly once.
    g_application_hold(app_);
    held_ = true;
  }

  try {
    core_ = AppCore::create(opts_, std::move(services_));
  } catch (const std::exception& e) {
    fatal(std::string("Không tải được bộ âm thanh sax: ") + e.what(), kExitNoSound);
    return;
  }
  defaults_ = std::make_unique<UserDefaults>(UserDefaults::fileIn(core_->paths().support()),
                                             [this](const std::string& line) { core_->log().add("app", "", line); });
  desktop_ = std::make_unique<GioDesktop>(core_->mainQueue());
  bridge_ = std::make_unique<ScriptBridge>(
      *defaults_, BridgeHooks{[this](const std::string& theme) { applyTheme(theme); }, [this] { buildMenu(); }});
  // The order matters from here: installHooks() reads updates_->json(), buildMenu() asks updates_
  // whether it is enabled, and the hooks must be in place before core_->start().
  makeUpdates();
  installHooks();
  buildMenu();
  if (kit_) openWindow();

  try {
    core_->start();
  } catch (const std::exception& e) {
    // By now the window may be open, so the alert can sit over it. Returning here also leaves the
    // update checks unstarted.
    fatal(std::string("Không mở được đầu ra âm thanh: ") + e.what(), kExitNoOutput);
    return;
  }
  const auto mod = core_->activeMod();
  std::cout << "Ondrel: " << (mod ? mod->name : core_->activeModId()) << " · style "
            << core_->styleRef().value("name", core_->activeStyleId()) << " · đầu ra "
            << core_->host().outputName() << std::endl;
  if (window_) window_->present();
  if (!opts_.test) updates_->start();
}

void AppDelegate::makeUpdates() {
  UpdateSettings settings = UpdateSettings::read(core_->resourceDir() / "info.json");
  if (!kit_) {
    updateAnswers_ = std::make_unique<LineUpdatePresenter>(settings.version, settings.build, [this](const std::string& line) {
      // The check is needed because updateAnswers_ outlives core_, which terminate() resets.
      if (core_) core_->log().add("app", "", line);
    });
  } else {
    updateAnswers_ = kit_->updateDialogs([this] { return panelParent(); }, [this] { return lang(); },
                                         settings.version, settings.build);
  }
  // The presenter above takes version and build from settings, so it has to be made before
  // settings is moved away here.
  updates_ = std::make_unique<AppUpdates>(std::move(settings), core_->mainQueue(), *defaults_, *updateAnswers_,
                                          std::make_shared<CurlHttpClient>());
}

// Safe to call again, as the flag makes later calls return at once. The frame is saved first
// because saveFrame() needs window_, and theme_ goes before window_ because it was built on the
// window's theme target.
void AppDelegate::terminate() {
  if (terminated_) return;
  terminated_ = true;
  for (unsigned id : signalSources_) g_source_remove(id);
  signalSources_.clear();
  saveFrame();
  updates_.reset();  // stops its transfers before the controller goes
  if (core_) core_->shutdown();
  bridge_.reset();
  theme_.reset();
  window_.reset();
  core_.reset();  // released here, on the main thread
  if (held_) {
    held_ = false;
    g_application_release(app_);
  }
}

void AppDelegate::installSignals() {
  for (int sig : {SIGINT, SIGTERM}) signalSources_.push_back(g_unix_signal_add(sig, quitOnSignal, app_));
}

void AppDelegate::quit() { g_application_quit(app_); }

// Records the exit status, then ends the run: at once without a kit, otherwise from the alert's
// callback. It returns to its caller while the alert is still showing, so launch() must return
// right after calling it.
void AppDelegate::fatal(const std::string& message, int status) {
  status_ = status;
  std::cerr << "Ondrel: " << message << std::endl;
  if (!kit_) {
    quit();
    return;
  }
  GtkWindow* parent = window_ ? window_->window() : nullptr;
  // With held_ already set no second hold is taken, which matches the single release in
  // terminate().
  if (!parent && !held_) {
    // Nothing else keeps the application running while the alert shows.
    g_application_hold(app_);
    held_ = true;
  }
  // In the page's language, as the menus are (Vietnamese until it is known).
  kit_->showAlert(parent, alertText(message, lang()), [weak = std::weak_ptr<AppDelegate*>(alive_)] {
    if (auto self = weak.lock()) (*self)->quit();
  });
}

void AppDelegate::installHooks() {
  core_->openBluetooth = guarded([](AppDelegate& d) { d.showBluetooth(); });
  // A copy: the info document is built on connection threads.
  core_->updatesJSON = [json = updates_->json()] { return json; };
  MainQueue* main = &core_->mainQueue();
  const std::weak_ptr<AppDelegate*> weak = alive_;
  if (!opts_.headless) {
    // Called on a connection's thread; the work is the main thread's.
    core_->shareFiles = [main, weak](const std::vector<fs::path>& files,
                                     const std::optional<std::map<std::string, double>>&) {
      main->post([weak, files] {
        if (auto self = weak.lock()) (*self)->share(files);
      });
    };
  }
  // With a server of another type no port arrives here: port_ stays 0 and loadUI() does nothing.
  // The callback posts to the main queue, so port_ is written on the main thread only.
  if (auto* server = dynamic_cast<api::HTTPServer*>(core_->server())) {
    server->setOnReady([main, weak](std::uint16_t port) {
      main->post([weak, port] {
        if (auto self = weak.lock()) {
          (*self)->port_ = port;
          (*self)->loadUI();
        }
      });
    });
  }
}

// Runs at launch and again whenever the bridge's hook asks for it, for example to show the items
// in another language. The first model is kept in menu_; each later one only supplies its items
// and is then released.
void AppDelegate::buildMenu() {
  namespace a = menu_action;
  GMenu* model = buildMenuModel({lang(), showsUpdateItem(updates_ && updates_->enabled(), opts_.test)});
  const auto edit = [this](const char* command) {
    return [this, command] {
      // Both checks are needed, since the window object can exist while its GtkWindow is null.
      if (window_ && window_->window()) window_->edit(command);
    };
  };
  const std::map<std::string, std::function<void()>> handlers = {
      {a::about,
       [this] {
         if (window_ && window_->window() && core_) kit_->showAbout(window_->window(), core_->resourceDir(), kApplicationId);
       }},
      {a::checkUpdates,
       [this] {
         if (updates_) updates_->checkNow();
       }},
      {a::openInBrowser, [this] { openInBrowser(); }},
      {a::quit, [this] { quit(); }},
      {a::undo, edit("Undo")},
      {a::redo, edit("Redo")},
      {a::cut, edit("Cut")},
      {a::copy, edit("Copy")},
      {a::paste, edit("Paste")},
      {a::selectAll, edit("SelectAll")},
      {a::bluetooth, [this] { showBluetooth(); }},
      {a::rescan,
       [this] {
         if (core_) core_->midi().refresh();
       }},
      {a::openRecordings, [this] { openRecordings(); }},
      {a::reloadUI, [this] { loadUI(); }},
      {a::minimize,
       [this] {
         if (window_) window_->iconify();
       }},
  };
  installMenuActions(G_ACTION_MAP(app_), handlers);
  if (!menu_) {
    menu_ = model;
    if (kit_) kit_->setMenubar(app_, G_MENU_MODEL(menu_));
    return;
  }
  // The window's menu bar follows changes of the model it shows, not a new
  // model: the shown one gets the new items.
  replaceMenuItems(menu_, model);
  g_object_unref(model);
}

void AppDelegate::openWindow() {
  window_ = kit_->openWindow(app_, *this, defaults_->windowFrame());
  // Saves the frame while the window is closing, when its geometry may still be readable;
  // saveFrame() skips the write if frame() returns nothing.
  window_->onClosing([this] { saveFrame(); });
  theme_ = std::make_unique<ThemeController>(makePortalColourScheme(), window_->themeTarget());
  applyTheme(defaults_->theme());
  accountWindow_ = std::make_shared<AccountWindowLink>(*this);
  // Only an AccountService accepts a window link; any other account implementation is left without
  // one.
  if (auto* account = dynamic_cast<AccountService*>(&core_->account())) account->setWindow(accountWindow_);
  window_->showHtml(kPlaceholder);
}

void AppDelegate::applyTheme(const std::string& theme) {
  // The bridge can call this when there is no window. The choice is not lost, as openWindow()
  // applies the theme stored in defaults_.
  if (theme_ && window_ && window_->window()) theme_->apply(theme);
}

namespace {

// The support folder of a run, as the controller's data folders name it
// (model/paths.h): the data folder's, or the user's.
fs::path supportFolder(const std::optional<std::string>& dataDir) {
  // A data folder of /tmp/run gives /tmp/run/support.
  if (dataDir) return fs::path(*dataDir) / "support";
  return userFolders().appSupport / "Ondrel";
}

}  // namespace

std::string AppDelegate::lang() const {
  // A start that failed before the controller reads the stored choice itself.
  return defaults_ ? defaults_->lang() : storedLang(supportFolder(opts_.dataDir));
}

GtkWindow* AppDelegate::panelParent() { return window_ ? window_->window() : nullptr; }

void AppDelegate::loadUI() {
  if (!window_ || !window_->window() || port_ == 0) return;
  window_->load("http://127.0.0.1:" + std::to_string(port_) + "/", kLoadLimit);
}

void AppDelegate::loadFailed() {
  // Several failures within the 500 ms delay lead to one retry, because the flag stays set until
  // that retry runs.
  if (retryPending_ || terminated_ || !core_) return;
  retryPending_ = true;
  core_->mainQueue().postAfter(kRetryDelay, guarded([](AppDelegate& d) {
                                 // Cleared before loading, so that a failure of this new attempt
                                 // can schedule the next one. There is no limit on the number of
                                 // attempts.
                                 d.retryPending_ = false;
                                 d.loadUI();
                               }));
}

void AppDelegate::openOutside(const std::string& uri) { openUri(uri); }

void AppDelegate::scriptMessage(const std::string& json) {
  if (bridge_) bridge_->receive(json);
}

void AppDelegate::showBluetooth() {
  // The log line is always Vietnamese, while the notice over the window follows lang().
  if (core_) core_->log().add("app", "", bluetoothNotice("vi"));
  if (window_ && window_->window()) kit_->showBluetoothNotice(window_->window(), lang());
}

// A menu action the desktop could not carry out says so where the player
// looks: the change log and, with a window, an alert over it.
std::function<void(const std::string& why)> AppDelegate::sayIfFailed(std::string what) {
  return [weak = std::weak_ptr<AppDelegate*>(alive_), what = std::move(what)](const std::string& why) {
    // An empty reason means success. Otherwise the text joins both parts: "A" with reason "B"
    // reads "A: B".
    if (why.empty()) return;
    auto self = weak.lock();
    if (!self) return;
    AppDelegate& d = **self;
    const std::string message = what + ": " + why;
    if (d.core_) d.core_->log().add("app", "", message);
    if (d.kit_ && d.window_ && d.window_->window()) d.kit_->showAlert(d.window_->window(), message, [] {});
  };
}

void AppDelegate::openInBrowser() {
  if (port_ != 0)
    openUri("http://127.0.0.1:" + std::to_string(port_) + "/", sayIfFailed("Không mở được giao diện trong trình duyệt"));
}

void AppDelegate::openRecordings() {
  if (!core_) return;
  const fs::path folder = core_->paths().recordings();
  std::error_code ec;
  // The error_code overload does not throw, and ec is not read: a folder that cannot be created is
  // left for the open call below to report.
  fs::create_directories(folder, ec);
  desktop_->open(folder, sayIfFailed("Không mở được thư mục bản thu " + folder.string()));
}

void AppDelegate::share(const std::vector<fs::path>& files) {
  // Nothing is revealed without a visible window or with an empty list, so a hidden player does
  // not bring up a file manager.
  if (!window_ || !window_->visible() || files.empty()) return;
  desktop_->reveal(files, sayIfFailed("Không hiện được bản thu trong thư mục"));
}

void AppDelegate::saveFrame() {
  if (!window_ || !defaults_) return;
  if (const auto frame = window_->frame()) defaults_->setWindowFrame(*frame);
}

}  // namespace ondrel
