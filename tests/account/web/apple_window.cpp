// The Sign in with Apple window on a virtual display, over the real
// WebKitGTK view: the fake cloud's Apple page posts its form to a redirect
// address that never resolves, and the window must capture it (by the page
// script, or by the navigation check when the script is left out), report a
// cancellation, and report a closed window as nothing.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "account/web/apple_web_sign_in.h"
#include "../account_fixture.h"
#include "support/xvfb_display.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::XvfbDisplay;

// Shared by the tests of the suite: made before the first and deleted after the last.
XvfbDisplay* display = nullptr;

// Runs the GLib main loop until `done()` (30 s at most).
template <class Done>
bool loopUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  // The iteration does not block, so the deadline is checked even when no event comes; the pause
  // is taken only when nothing was dispatched, to keep an idle wait from spinning.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Finds the window by its title and gives a borrowed pointer, or null. A hidden window counts as
// gone, and an untitled one is skipped before its null title could reach std::string. Only the
// list is freed, as GTK still owns the windows in it.
GtkWindow* appleWindow() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* title = gtk_window_get_title(w);
    if (title && std::string(title) == "Sign in with Apple" && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

class AppleWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display = new XvfbDisplay();
    if (display->running()) {
      // Set before SetUp initialises GTK, because GDK chooses its backend and display at that
      // moment; later changes would leave the windows on the desktop of whoever runs the tests.
      setenv("DISPLAY", display->name().c_str(), 1);
      setenv("GDK_BACKEND", "x11", 1);
      unsetenv("WAYLAND_DISPLAY");
    }
  }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }

  void SetUp() override {
    // A display that did not start fails each test here with its reason, and a fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_TRUE(display->running()) << display->error();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    // Null when SetUp failed or the test never called make().
    if (svc) {
      svc->stopTimer();
      svc->flushCredentials();
    }
    svc.reset();
    // Lets the loop finish closing the window, so the next test cannot find this one's by the
    // shared title.
    loopUntil([] { return appleWindow() == nullptr; });
  }

  // Each test calls this first, since svc is null until then. The Apple addresses point at the
  // fake cloud, and the options decide whether the page script takes part in the capture.
  void make(AppleWebOptions options) {
    auto config = cloud.identity();
    config["APPLE_AUTHORIZE_URL"] = cloud.base() + "/auth/authorize";
    config["APPLE_REDIRECT_DOMAIN"] = ".apple-redirect.invalid";
    config["APPLE_SERVICES_ID"] = "org.ondrel.signin";
    AccountDeps d;
    d.main = &queue;
    d.log = &log;
    d.openStore = [this]() -> std::unique_ptr<CredentialStore> { return std::make_unique<testing::StoreHandle>(keyring); };
    svc = std::make_shared<AccountService>(FirebaseConfig::load(dir.write("identity.json", config.dump())),
                                           dir / "account.json", d);
    svc->setAppleWindows(appleWebSignIn(options));
  }
  Json status() { return svc->json(); }
  bool idle() { return status()["busy"] == nullptr; }

  // The service is given pointers to queue and log, so it is declared last: members are destroyed
  // in reverse order, and it goes before what it uses.
  testing::TempDir dir;
  FakeCloud cloud;
  GlibMainQueue queue;
  ChangeLog log;
  std::shared_ptr<CredentialStore> keyring = std::make_shared<testing::SharedStore>();
  std::shared_ptr<AccountService> svc;
};

TEST_F(AppleWindowTest, ThePostedFormIsCapturedAndSignsIn) {
  make({});
  cloud.apple({{"mode", "post"}});
  // The call returns at once with "pending"; the outcome arrives only while the main loop runs,
  // hence the waits that follow.
  EXPECT_EQ(svc->signInApple(), Json({{"ok", true}, {"pending", true}}));
  ASSERT_TRUE(loopUntil([&] { return svc->signedIn() && idle(); })) << status().dump();
  EXPECT_EQ(svc->session()->provider, "apple.com");
  EXPECT_EQ(svc->session()->email, "player@example.com");
  ASSERT_TRUE(loopUntil([] { return appleWindow() == nullptr; })) << "the window closes with its result";
}

TEST_F(AppleWindowTest, WithoutThePageScriptTheNavigationCheckCapturesTheRedirect) {
  // With the script off, a sign-in that succeeds can only have come through the navigation check.
  make({.pageScript = false});
  cloud.apple({{"mode", "query"}});
  svc->signInApple();
  ASSERT_TRUE(loopUntil([&] { return svc->signedIn() && idle(); })) << status().dump();
}

TEST_F(AppleWindowTest, CancellingOrClosingGoesBackToIdle) {
  make({});
  cloud.apple({{"mode", "cancel"}});
  svc->signInApple();
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // A cancellation ends the attempt without leaving an error to show.
  EXPECT_EQ(status()["error"], nullptr);
  EXPECT_FALSE(svc->signedIn());
  // The first window must be gone before the second attempt, or the wait for a window below could
  // be met by the old one.
  ASSERT_TRUE(loopUntil([] { return appleWindow() == nullptr; }));

  cloud.apple({{"mode", "wait"}});
  svc->signInApple();
  ASSERT_TRUE(loopUntil([] { return appleWindow() != nullptr; }));
  // Still busy while the page waits, so the return to idle below is the effect of closing the
  // window.
  EXPECT_EQ(status()["busy"], "signin");
  gtk_window_close(appleWindow());
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(status()["error"], nullptr);
  // One cloud served both attempts, so this covers the cancelled and the closed one: neither sent
  // a credential to be exchanged.
  EXPECT_TRUE(cloud.requestsTo("accounts:signInWithIdp").empty());
}

}  // namespace
}  // namespace ondrel
