#pragma once
// The WebKitGTK view that shows the front end: its settings (sound may start
// without a click, the inspector available), the "ondrel" script-message
// handler, which navigations it keeps (navigation_policy.h), new-window
// requests (never a second view), the page's alert, confirm and prompt
// panels, and load failures reported for the retry. Main thread only.

#include <chrono>
#include <string>

#include <glib.h>

#include "shell/theme/theme.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace ondrel {

// What the view asks of its owner.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // A link or window request for the default handler.
  virtual void openOutside(const std::string& uri) = 0;
  // A message to the "ondrel" handler, as JSON text.
  virtual void scriptMessage(const std::string& json) = 0;
  // A load failed before any content arrived (cancellations excluded), or
  // did not start arriving within the load's time limit.
  virtual void loadFailed() = 0;
  // The language of the panels' buttons.
  virtual std::string lang() const = 0;
  // The window the panels are modal on; nullptr: none (answered at once).
  virtual GtkWindow* panelParent() = 0;
};

class WebView {
 public:
  explicit WebView(WebViewHost& host);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const;
  WebKitWebView* view() const { return view_; }

  // Shown where the page is transparent and before it paints.
  void setBackground(Rgb colour);
  // HTML with no base address.
  void showHtml(const std::string& html);
  // Loads `uri`; a load whose content has not started arriving within
  // `limit` is stopped and reported to loadFailed().
  void load(const std::string& uri, std::chrono::seconds limit);
  // Runs one of WebKit's editing commands ("Undo", "Copy", …) on the page.
  void edit(const char* command);

 private:
  static gboolean onDecidePolicy(WebKitWebView*, void* decision, int type, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, void* action, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, int event, const char* uri, void* error, gpointer self);
  static void onLoadChanged(WebKitWebView*, int event, gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, void* dialog, gpointer self);
  static void onScriptMessage(void* manager, void* result, gpointer self);
  static gboolean onLoadTimeout(gpointer self);
  void cancelTimeout();

  WebViewHost& host_;
  WebKitWebView* view_ = nullptr;  // owned through a reference of ours
  unsigned timeoutSource_ = 0;
};

}  // namespace ondrel
