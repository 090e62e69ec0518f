/*
 * Owns one WebKit view and turns its signals into calls on the host: addresses to open outside,
 * script messages, failed loads and the page's dialogs. load() arms a single timer, which is
 * disarmed when content starts to arrive, when the load fails early, when another load() begins or
 * when the object is destroyed. If the timer fires first, it stops the load and reports the
 * failure itself. The signal handlers receive a bare pointer to this object, so the destructor has
 * to disconnect them.
 */
#include "shell/window/web_view.h"

#include <webkit2/webkit2.h>

#include "shell/navigation/navigation_policy.h"
#include "shell/window/script_dialogs.h"

namespace ondrel {

WebView::WebView(WebViewHost& host) : host_(host) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the name is registered, so no message can arrive without a listener. The
  // detail after "::" must match the registered name.
  g_signal_connect(content, "script-message-received::ondrel", G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content, "ondrel");
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // The view keeps its own reference to the manager, so ours can go.
  g_object_unref(content);
  // A new widget has a floating reference; sinking it makes it ours, so view_ stays valid even
  // after the window holding it is destroyed.
  g_object_ref_sink(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, TRUE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
}

WebView::~WebView() {
  cancelTimeout();
  // Others may still hold the view or its content manager after this, so both are disconnected
  // while our reference keeps them reachable.
  g_signal_handlers_disconnect_by_data(view_, this);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(content, this);
  g_object_unref(view_);
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_); }

void WebView::setBackground(Rgb c) {
  // Maps 0 to 255 onto 0 to 1, so 51 becomes 0.2; the last value makes the colour opaque.
  const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &rgba);
}

void WebView::showHtml(const std::string& html) { webkit_web_view_load_html(view_, html.c_str(), nullptr); }

void WebView::load(const std::string& uri, std::chrono::seconds limit) {
  // Otherwise the previous load's limit could cut this one short.
  cancelTimeout();
  webkit_web_view_load_uri(view_, uri.c_str());
  timeoutSource_ = g_timeout_add_seconds(static_cast<guint>(limit.count()), onLoadTimeout, this);
}

void WebView::edit(const char* command) { webkit_web_view_execute_editing_command(view_, command); }

void WebView::cancelTimeout() {
  if (timeoutSource_) g_source_remove(timeoutSource_);
  timeoutSource_ = 0;
}

gboolean WebView::onLoadTimeout(gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // Cleared first because the source ends with this call. Stopping the load can lead to
  // onLoadFailed, whose cancelTimeout would otherwise try to remove the source that is running.
  self->timeoutSource_ = 0;
  // The stop reports a cancellation, which is not retried by itself.
  webkit_web_view_stop_loading(self->view_);
  self->host_.loadFailed();
  return G_SOURCE_REMOVE;
}

void WebView::onLoadChanged(WebKitWebView*, int event, gpointer data) {
  // Committed means content has begun to arrive, so a page that is slow after that point is not
  // stopped.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebView*>(data)->cancelTimeout();
}

gboolean WebView::onDecidePolicy(WebKitWebView*, void* d, int type, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  auto* decision = WEBKIT_POLICY_DECISION(d);
  // Other decisions, such as those about responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  // An allowed navigation goes ahead in this view. An allowed new window is ignored and opens
  // nothing, while openOutside is ignored here and its address goes to the host. TRUE tells WebKit
  // that the decision has been made.
  const NavDecision choice =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? decideNewWindow(uri) : decideNavigation(uri);
  // A new window is never made here: the request is always ignored.
  if (choice == NavDecision::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (choice == NavDecision::openOutside) self->host_.openOutside(uri);
  return TRUE;
}

GtkWidget* WebView::onCreate(WebKitWebView*, void* a, gpointer data) {
  // Scripts opening a window arrive here without a policy decision first.
  auto* self = static_cast<WebView*>(data);
  auto* action = static_cast<WebKitNavigationAction*>(a);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (decideNewWindow(uri) == NavDecision::openOutside) self->host_.openOutside(uri);
  // Null tells WebKit that no new view was made.
  return nullptr;
}

gboolean WebView::onLoadFailed(WebKitWebView*, int event, const char*, void* e, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) return FALSE;  // not provisional
  self->cancelTimeout();
  const auto* error = static_cast<const GError*>(e);
  // Neither case is a failure to retry: the first comes from a stopped or replaced load, the
  // second from a policy decision that interrupted it.
  const bool cancelled =
      error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                (error->domain == WEBKIT_POLICY_ERROR &&
                 error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  if (!cancelled) self->host_.loadFailed();
  // No error page: what was shown stays until the retry succeeds.
  return TRUE;
}

gboolean WebView::onScriptDialog(WebKitWebView*, void* d, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  return showScriptDialog(static_cast<WebKitScriptDialog*>(d), self->host_.panelParent(), self->host_.lang());
}

void WebView::onScriptMessage(void*, void* r, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(r));
  // Plain strings and numbers are dropped; an object such as {a: 1} reaches the host as {"a":1}.
  // The value belongs to the result and is not released here, but the JSON text is ours to free.
  if (!value || !jsc_value_is_object(value)) return;
  gchar* json = jsc_value_to_json(value, 0);
  if (!json) return;
  const std::string text = json;
  g_free(json);
  self->host_.scriptMessage(text);
}

}  // namespace ondrel
