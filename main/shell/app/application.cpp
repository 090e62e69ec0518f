#include "shell/app/application.h"

#include <clocale>
#include <iostream>

#include <gio/gio.h>

#include "common/main_queue.h"
#include "shell/app/app_delegate.h"
#include "shell/shell.h"
#include "shell/window/window_kit.h"

namespace ondrel {

namespace {
void onActivate(GApplication*, gpointer delegate) { static_cast<AppDelegate*>(delegate)->launch(); }
void onShutdown(GApplication*, gpointer delegate) { static_cast<AppDelegate*>(delegate)->terminate(); }
}  // namespace

int runApplication(const LaunchOptions& options) {
  GApplication* app = nullptr;
  WindowKit* kit = nullptr;
  if (options.headless) {
    app = g_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
  } else {
    std::string why;
    kit = loadWindowKit(why);
    if (!kit) {
      std::cerr << "Ondrel: không tải được phần cửa sổ (" << why << "); chạy với --headless để không có cửa sổ"
                << std::endl;
      return kExitNoSound;
    }
    // Checked here, so that a missing display is one line and a clear exit
    // rather than GTK's abort.
    if (!kit->init()) {
      std::cerr << "Ondrel: không mở được màn hình (DISPLAY hoặc WAYLAND_DISPLAY); chạy với --headless để không có cửa sổ"
                << std::endl;
      return kExitNoSound;
    }
    // GTK took the locale from the environment (input methods need it for
    // Vietnamese); numbers in files and logs stay locale-free.
    std::setlocale(LC_NUMERIC, "C");
    app = kit->newApplication(kApplicationId);
  }

  int status = kExitOK;
  {
    GlibMainQueue mainQueue;
    AppDelegate delegate(app, kit, options, realServices(mainQueue, kit));
    g_signal_connect(app, "activate", G_CALLBACK(onActivate), &delegate);
    g_signal_connect(app, "shutdown", G_CALLBACK(onShutdown), &delegate);
    // Our own options were read already; GApplication must not see them.
    const int run = g_application_run(app, 0, nullptr);
    status = delegate.exitStatus() != kExitOK ? delegate.exitStatus() : run;
    g_signal_handlers_disconnect_by_data(app, &delegate);
  }
  g_object_unref(app);
  return status;
}

}  // namespace ondrel
