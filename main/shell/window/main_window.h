#pragma once
// The main window: a GtkApplicationWindow "Ondrel" of 1280 × 820 (or the
// screen's work area, if smaller), at least 1000 × 700, centred unless a
// saved frame still on a screen replaces it, moved for each further instance
// (window_placement.h), holding the web view and showing the application's
// menu bar; its background and the toolkit's dark variant follow the theme.
// In the window module (window_kit.h). Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include <glib.h>

#include "shell/defaults/user_defaults.h"
#include "shell/theme/theme.h"
#include "shell/window/web_view.h"
#include "shell/window/window_kit.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkCssProvider GtkCssProvider;

namespace ondrel {

class MainWindow final : public AppWindow {
 public:
  static constexpr int kWidth = 1280, kHeight = 820;
  static constexpr int kMinWidth = 1000, kMinHeight = 700;

  // Made, sized and shown; `saved` replaces the centred default frame.
  MainWindow(GtkApplication* app, WebViewHost& host, const std::optional<WindowFrame>& saved);
  // Destroys the window if it still exists.
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // nullptr once the window has been closed.
  GtkWindow* window() const override { return window_; }
  WebView& web() { return *web_; }
  bool visible() const override;

  // The current frame (size, and position where the display server tells it).
  std::optional<WindowFrame> frame() const override;
  // Called once, just before the window closes.
  void onClosing(std::function<void()> closing) override { closing_ = std::move(closing); }

  // What the theme changes here.
  ThemeTarget themeTarget() override;

  void present() override;
  void iconify() override;
  void showHtml(const std::string& html) override { web_->showHtml(html); }
  void load(const std::string& uri, std::chrono::seconds limit) override { web_->load(uri, limit); }
  void edit(const char* command) override { web_->edit(command); }

 private:
  static gboolean onDelete(GtkWidget*, void*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  void setBackground(Rgb colour);

  GtkWindow* window_ = nullptr;
  std::unique_ptr<WebView> web_;
  GtkCssProvider* css_ = nullptr;
  bool ownPreferDark_ = false;  // the toolkit's dark-variant setting before any theme
  bool toolkitDark_ = false;    // the toolkit's own preference (that setting or a dark theme)
  std::function<void()> closing_;
  int slotLock_ = -1;  // the lock file naming this instance, held while the window lives
};

}  // namespace ondrel
