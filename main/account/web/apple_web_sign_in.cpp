/*
 * Shows a sign-in page in a WebKit window of its own and hands back the fields sent to the
 * redirect address, without loading that address. They arrive in one of two ways: a script in the
 * page catches a form aimed at the redirect and posts its fields as a message, or the navigation
 * policy handler reads them from the address. Both end in finish(), as do close() and the user
 * closing the window, which give no fields. The first to get there reports and the rest do
 * nothing.
 */
#include "account/web/apple_web_sign_in.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "account/loopback_redirect.h"

namespace ondrel {

namespace {

constexpr const char* HANDLER = "appleAuth";

// Catches forms posted to the redirect, whose fields are in the request body and not in the
// address onPolicy() reads. form.submit() fires no submit event, so the prototype's methods are
// wrapped as well as the event listened for. A form element named "action" hides the form's own
// property, hence the type check and the fallback to the attribute. When grab() fails or the form
// goes elsewhere it returns false, and the form is sent as usual.
constexpr const char* PAGE_SCRIPT = R"JS((function () {
  var R = __REDIRECT__[0];
  function grab(form) {
    try {
      var a = (typeof form.action === "string" && form.action) || form.getAttribute("action") || "";
      if (a.indexOf(R) !== 0) return false;
      var o = {};
      for (var i = 0; i < form.elements.length; i++) {
        var e = form.elements[i];
        if (e.name) o[e.name] = String(e.value);
      }
      window.webkit.messageHandlers.appleAuth.postMessage(o);
      return true;
    } catch (e) {
      return false;
    }
  }
  var P = HTMLFormElement.prototype;
  var submit = P.submit;
  P.submit = function () { if (!grab(this)) return submit.call(this); };
  if (P.requestSubmit) {
    var requestSubmit = P.requestSubmit;
    P.requestSubmit = function (s) { if (!grab(this)) return requestSubmit.call(this, s); };
  }
  window.addEventListener("submit", function (ev) { if (grab(ev.target)) ev.preventDefault(); }, true);
})();)JS";

// Must be owned by a shared_ptr. From show() to finish() it also owns itself through self_, so a
// caller may drop its pointer while the window is open.
class AppleWebSignIn final : public AppleSignInWindow, public std::enable_shared_from_this<AppleWebSignIn> {
 public:
  AppleWebSignIn(const AppleSignInRequest& request, AppleDone done, const AppleWebOptions& options)
      : redirect_(request.redirect), parent_(static_cast<GtkWindow*>(request.parent)), done_(std::move(done)) {
    // An ephemeral data manager keeps cookies and cache in memory, so no sign-in is left on disk
    // for the next window.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    content_ = webkit_user_content_manager_new();
    if (options.pageScript) {
      const std::string source = applePageScript(redirect_);
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_, script);
      webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler(content_, HANDLER);
    // The signal's detail repeats HANDLER and the name the page script posts to; the three must
    // change together.
    g_signal_connect(content_, "script-message-received::appleAuth", G_CALLBACK(&AppleWebSignIn::onMessage), this);
    // Both properties can be set only at construction, so the script and handler are put on the
    // manager first.
    web_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
    g_object_unref(context);
    g_signal_connect(web_, "decide-policy", G_CALLBACK(&AppleWebSignIn::onPolicy), this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Sign in with Apple");
    gtk_window_set_default_size(window_, 520, 700);
    gtk_widget_set_size_request(GTK_WIDGET(web_), 520, 700);
    gtk_window_set_resizable(window_, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_));
    if (parent_) {
      gtk_window_set_transient_for(window_, parent_);
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
      gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(&AppleWebSignIn::onDestroy), this);
    webkit_web_view_load_uri(web_, request.url.c_str());
  }

  // Reached with a window only if finish() never ran; done is then not called. The handlers go
  // before the window is destroyed, since onDestroy() would otherwise call finish(), whose
  // shared_from_this() throws on an object being destroyed.
  ~AppleWebSignIn() override {
    disconnect();
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
  }

  void show() override {
    self_ = shared_from_this();  // the open window keeps its object
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }

  void close() override { finish(std::nullopt); }

 private:
  // Runs once, with content_ as the mark. The web view holds its own reference to the manager, so
  // dropping ours inside one of its signals is fine.
  void disconnect() {
    if (!content_) return;
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, HANDLER);
    g_object_unref(content_);
    content_ = nullptr;
    if (web_) g_signal_handlers_disconnect_by_data(web_, this);
  }

  // Reports once, then closes the window.
  void finish(std::optional<AppleFields> result) {
    if (!done_) return;
    // Both done and self_.reset() may drop the last other owner; this keeps the object alive to
    // the end of the function.
    auto keep = shared_from_this();
    // Emptied before the call, so a close() made from inside done returns at once.
    AppleDone done = std::move(done_);
    done_ = nullptr;
    disconnect();
    done(std::move(result));
    if (window_) {
      // Closed once the web view's signal that brought the result is over.
      GtkWindow* w = std::exchange(window_, nullptr);
      g_signal_handlers_disconnect_by_data(w, this);
      // The extra reference keeps the widget's memory valid until the idle call, even if the
      // window is destroyed sooner, say along with the program's other windows.
      g_idle_add(
          +[](gpointer widget) {
            gtk_widget_destroy(GTK_WIDGET(widget));
            g_object_unref(widget);
            return G_SOURCE_REMOVE;
          },
          g_object_ref(w));
    }
    web_ = nullptr;
    self_.reset();
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<AppleWebSignIn*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // An array is an object to JavaScriptCore too, so it is ruled out separately.
    if (!jsc_value_is_object(value) || jsc_value_is_array(value)) return;
    char* text = jsc_value_to_json(value, 0);
    if (!text) return;
    // With exceptions off, bad text gives a discarded value, which the is_object() check below
    // turns away.
    const auto body = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (!body.is_object()) return;
    AppleFields fields;
    for (auto it = body.begin(); it != body.end(); ++it)
      if (it->is_string()) fields[it.key()] = it->get<std::string>();
    // The object may be gone when finish() returns, so the handlers use nothing of it afterwards.
    self->finish(std::move(fields));
  }

  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
    auto* self = static_cast<AppleWebSignIn*>(data);
    // Only these two types carry a navigation action, so the cast below is valid for them alone;
    // responses get WebKit's default treatment.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return FALSE;
    const std::string address(uri);
    if (!address.starts_with(self->redirect_)) return FALSE;
    // Ignoring the decision stops the load, and returning TRUE below keeps the default handler
    // from deciding again.
    webkit_policy_decision_ignore(decision);
    // The query, then the fragment: a later item of the same name wins.
    AppleFields fields;
    // For "?code=1&state=a#state=b" the result is code=1 and state=b. queryItems() starts after a
    // "?", so the fragment gets one put in front.
    const auto hash = address.find('#');
    const std::string beforeHash = address.substr(0, hash);
    for (const auto& [n, v] : queryItems(beforeHash))
      if (v) fields[n] = *v;
    if (hash != std::string::npos)
      for (const auto& [n, v] : queryItems("?" + address.substr(hash + 1)))
        if (v) fields[n] = *v;
    self->finish(std::move(fields));
    return TRUE;
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<AppleWebSignIn*>(data);
    self->window_ = nullptr;  // already going
    self->finish(std::nullopt);
  }

  std::string redirect_;
  GtkWindow* parent_;
  AppleDone done_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* web_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::shared_ptr<AppleWebSignIn> self_;
};

}  // namespace

std::string applePageScript(const std::string& redirect) {
  std::string script = PAGE_SCRIPT;
  // JSON quoting makes the address a valid JavaScript literal whatever characters it holds. It is
  // wrapped in an array, from which the script takes element 0.
  const std::string literal = nlohmann::json::array({redirect}).dump();
  script.replace(script.find("__REDIRECT__"), std::string("__REDIRECT__").size(), literal);
  return script;
}

// The options are copied into the maker, which can be called repeatedly. Each call starts loading
// the page but shows nothing until show(); before that, the returned pointer is the only owner.
AppleWindowMaker appleWebSignIn(AppleWebOptions options) {
  return [options](const AppleSignInRequest& request, AppleDone done) -> std::shared_ptr<AppleSignInWindow> {
    return std::make_shared<AppleWebSignIn>(request, std::move(done), options);
  };
}

}  // namespace ondrel
