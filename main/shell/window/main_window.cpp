/*
 * Creates the main window, fits and places it, puts the web view inside and lets the theme
 * recolour both. The constructor takes an instance slot and gives it, with the saved frame and the
 * screens' work areas, to placeWindow before anything is shown. From then on window_ is the state
 * the methods share: the destroy handler sets it to null, and methods that touch the window test
 * it first. The web view object outlives the GTK window and goes in the destructor.
 */
#include "shell/window/main_window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "shell/window/window_placement.h"

namespace ondrel {

namespace {

// Asked at run time, because a GTK built with X11 support may still be running on Wayland.
bool onX11(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

// Goes by the end of the theme's name: "Adwaita-dark" counts as dark, "Adwaita" does not.
// g_object_get hands over a copy of the string, so it is freed here; g_free accepts null.
bool themeNameIsDark() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  const bool dark = name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark") ||
                             g_str_has_suffix(name, ":dark"));
  g_free(name);
  return dark;
}

// The screens' work areas, the primary (or first) one first.
std::vector<ScreenArea> workAreas(GtkWidget* widget) {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  // Pass -1 stands for the primary monitor and later passes skip it, so it comes first and only
  // once: with monitors A and B and B primary, the order is B, A. With no primary, pass -1 adds
  // nothing and index order remains.
  for (int i = -1; i < count; ++i) {
    GdkMonitor* m = i < 0 ? primary : gdk_display_get_monitor(display, i);
    if (!m || (i >= 0 && m == primary)) continue;
    GdkRectangle r{};
    gdk_monitor_get_workarea(m, &r);
    if (r.width > 0 && r.height > 0) areas.push_back({r.x, r.y, r.width, r.height});
  }
  return areas;
}

// Which instance of the program this window is: the first free slot among
// a few lock files in the user's runtime folder, held until the process
// ends (the system lets go of a dead process's locks).
int takeInstanceSlot(int& held) {
  constexpr int kSlots = 8;
  const std::string dir = g_get_user_runtime_dir();
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string file = dir + "/ondrel-window-" + std::to_string(slot) + ".lock";
    // Close-on-exec keeps a program started from here from inheriting the descriptor, which would
    // hold the lock after this window is gone.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // If the file cannot be opened, the window counts as the first instance; held stays as it was,
    // so the destructor has nothing to close.
    if (fd < 0) return 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held = fd;
      return slot;
    }
    ::close(fd);
  }
  // With slots 0 to 7 all taken, each further instance gets 8 and holds no lock.
  return kSlots;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, WebViewHost& host, const std::optional<WindowFrame>& saved) {
  gboolean preferDark = FALSE;
  // Read before any theme is applied: setDarkVariant writes this same setting, so a later read
  // could return the theme's choice instead of the user's.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark, nullptr);
  ownPreferDark_ = preferDark;
  toolkitDark_ = preferDark || themeNameIsDark();

  GtkWidget* w = gtk_application_window_new(app);
  window_ = GTK_WINDOW(w);
  gtk_window_set_title(window_, "Ondrel");
  gtk_widget_set_name(w, "ondrel-main");
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  const int instance = takeInstanceSlot(slotLock_);
  // Only X11 lets a window place itself; elsewhere the size is still fitted.
  const WindowFrame frame = placeWindow(saved, workAreas(w), instance, {kWidth, kHeight}, {kMinWidth, kMinHeight});
  gtk_window_set_default_size(window_, frame.width, frame.height);
  if (frame.x && frame.y && onX11(w)) gtk_window_move(window_, *frame.x, *frame.y);
  else gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  // This reference is ours until the destructor; the style context takes its own. The provider
  // stays empty until setBackground loads a rule, which finds the window by the widget name
  // "ondrel-main" set above.
  css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  web_ = std::make_unique<WebView>(host);
  gtk_container_add(GTK_CONTAINER(w), web_->widget());
  g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(w, "destroy", G_CALLBACK(onDestroy), this);
  gtk_widget_show_all(w);
}

MainWindow::~MainWindow() {
  if (window_) {
    // Disconnected first, so that destroying the window does not call back into an object already
    // being torn down. The web view can follow later because it holds its own reference to its
    // widget.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
  web_.reset();
  g_object_unref(css_);
  if (slotLock_ >= 0) ::close(slotLock_);
}

bool MainWindow::visible() const {
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && gtk_widget_get_mapped(GTK_WIDGET(window_));
}

std::optional<WindowFrame> MainWindow::frame() const {
  if (!window_) return std::nullopt;
  WindowFrame f;
  gtk_window_get_size(window_, &f.width, &f.height);
  // Elsewhere the position stays unset rather than being saved as a false 0, 0.
  if (onX11(GTK_WIDGET(window_))) {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    f.x = x;
    f.y = y;
  }
  return f;
}

void MainWindow::present() {
  if (window_) gtk_window_present(window_);
}

void MainWindow::iconify() {
  if (window_) gtk_window_iconify(window_);
}

gboolean MainWindow::onDelete(GtkWidget*, void*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Runs while the window still exists, so the callback can still read frame(). Returning FALSE
  // then lets GTK destroy the window, which leads to onDestroy.
  if (self->closing_) self->closing_();
  return FALSE;  // closes; the application ends with its last window
}

void MainWindow::onDestroy(GtkWidget*, gpointer data) { static_cast<MainWindow*>(data)->window_ = nullptr; }

void MainWindow::setBackground(Rgb c) {
  const std::string css = "#ondrel-main { background-color: " + c.hex() + "; }";
  // Loading replaces the provider's whole content, so old colours do not pile up. The web view
  // paints its own background and has to be told separately.
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
  if (web_) web_->setBackground(c);
}

ThemeTarget MainWindow::themeTarget() {
  ThemeTarget t;
  // No value restores the setting found at construction. This function and toolkitPrefersDark
  // carry copies, but setBackground captures this and must not be called once the window object is
  // gone.
  t.setDarkVariant = [own = ownPreferDark_](std::optional<bool> dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark.value_or(own) ? TRUE : FALSE,
                 nullptr);
  };
  t.setBackground = [this](Rgb c) { setBackground(c); };
  t.toolkitPrefersDark = [own = toolkitDark_] { return own; };
  return t;
}

}  // namespace ondrel
