#include "shell/window/main_window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstring>

namespace ondrel {

namespace {

bool onX11(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

bool themeNameIsDark() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  const bool dark = name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark") ||
                             g_str_has_suffix(name, ":dark"));
  g_free(name);
  return dark;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, WebViewHost& host, const std::optional<WindowFrame>& saved) {
  gboolean preferDark = FALSE;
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
  const int width = saved ? std::max(saved->width, kMinWidth) : kWidth;
  const int height = saved ? std::max(saved->height, kMinHeight) : kHeight;
  gtk_window_set_default_size(window_, width, height);
  if (saved && saved->x && saved->y && onX11(w)) gtk_window_move(window_, *saved->x, *saved->y);
  else gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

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
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
  web_.reset();
  g_object_unref(css_);
}

bool MainWindow::visible() const {
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) && gtk_widget_get_mapped(GTK_WIDGET(window_));
}

std::optional<WindowFrame> MainWindow::frame() const {
  if (!window_) return std::nullopt;
  WindowFrame f;
  gtk_window_get_size(window_, &f.width, &f.height);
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
  if (self->closing_) self->closing_();
  return FALSE;  // closes; the application ends with its last window
}

void MainWindow::onDestroy(GtkWidget*, gpointer data) { static_cast<MainWindow*>(data)->window_ = nullptr; }

void MainWindow::setBackground(Rgb c) {
  const std::string css = "#ondrel-main { background-color: " + c.hex() + "; }";
  gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
  if (web_) web_->setBackground(c);
}

ThemeTarget MainWindow::themeTarget() {
  ThemeTarget t;
  t.setDarkVariant = [own = ownPreferDark_](std::optional<bool> dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark.value_or(own) ? TRUE : FALSE,
                 nullptr);
  };
  t.setBackground = [this](Rgb c) { setBackground(c); };
  t.toolkitPrefersDark = [own = toolkitDark_] { return own; };
  return t;
}

}  // namespace ondrel
