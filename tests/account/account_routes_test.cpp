// The account routes over a controller whose account is the real service on
// the fake cloud: the typed `confirm`, sync refused while signed out, and the
// background work's outcome seen through GET /api/account.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <thread>

#include "api/routes/core_routes.h"
#include "api/routes/render_routes.h"
#include "synced_core.h"

namespace ondrel {
namespace {

using testing::pumpUntil;

// Requests go straight into the route table with no server in between. Behind it the account's
// work moves on as a test pumps the main queue, so a test can look at the state between two steps.
class AccountRoutesTest : public ::testing::Test, protected testing::SyncedCore {
 protected:
  void SetUp() override {
    direct = true;
    // Has to be set before build(), while the account is still to be wired up.
    adjust = [this](Json& identity, AccountDeps& d) {
      identity["CLIENT_ID"] = "client-1";
      // The browser goes to the address and follows Google's redirect back.
      d.openBrowser = [this](const std::string& url, std::string&) {
        std::lock_guard<std::mutex> g(browserLock);
        opened.push_back(url);
        // Each visit gets its own thread, so that this callback returns at once and the sign-in
        // can go on to answer the redirect. While `follow` is false the address is merely noted,
        // which leaves the sign-in waiting.
        if (follow) tabs.emplace_back([url] { browse(url); });
        return true;
      };
    };
    build(false);
    table = std::make_unique<api::RouteTable>(api::coreRoutes(core, std::make_shared<api::Renders>(*core)));
  }
  void TearDown() override {
    // The tabs come first, as they may still be talking to the sign-in's listener. The table goes
    // before finish() because its routes were made from the core that finish() winds up.
    for (auto& t : tabs) t.join();
    table.reset();
    finish();
  }

  static void browse(const std::string& url) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    // Drops the page but reports all of it as taken. Without a write function curl would print it
    // to stdout.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    curl_easy_perform(c);
    curl_easy_cleanup(c);
  }
  std::size_t openedCount() {
    std::lock_guard<std::mutex> g(browserLock);
    return opened.size();
  }

  std::mutex browserLock;
  std::vector<std::string> opened;
  bool follow = false;
  std::vector<std::thread> tabs;

  api::HTTPResponse call(const std::string& method, const std::string& path, const std::string& body = "") {
    api::HTTPRequest request;
    request.method = method;
    request.path = path;
    if (!body.empty()) request.headers["content-type"] = "application/json";
    request.body = body;
    return table->dispatch(request);
  }
  Json account() { return Json::parse(call("GET", "/api/account").body); }
  static Json doc(const api::HTTPResponse& r) { return Json::parse(r.body); }

  std::unique_ptr<api::RouteTable> table;
};

TEST_F(AccountRoutesTest, DeletionNeedsTheBooleanTrueThenRunsInTheBackground) {
  ASSERT_EQ(account()["signed_in"], true);
  // The word "true", the number 1, false, a missing key and an empty body are all turned away.
  for (const char* body : {R"({"confirm":"true"})", R"({"confirm":1})", R"({"confirm":false})", "{}", ""}) {
    auto r = call("POST", "/api/account/delete", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(doc(r)["error"], "cần confirm: true") << body;
  }
  // Gives a deletion wrongly queued by a refused call the chance to run before the log is checked.
  main.runPending();
  EXPECT_TRUE(cloud.requestsTo("accounts:delete").empty());

  auto r = call("POST", "/api/account/delete", R"({"confirm":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(doc(r), Json({{"ok", true}, {"pending", true}}));
  ASSERT_TRUE(pumpUntil(main, [&] { return account()["signed_in"] == false; }));
  EXPECT_EQ(account()["busy"], nullptr);
  EXPECT_EQ(account()["error"], nullptr);
  EXPECT_EQ(cloud.requestsTo("accounts:delete").size(), 1u);
}

TEST_F(AccountRoutesTest, SyncRunsOnlyWhileSignedIn) {
  auto r = call("POST", "/api/account/sync");
  EXPECT_EQ(doc(r), Json({{"ok", true}, {"pending", true}}));
  ASSERT_TRUE(pumpUntil(main, [&] { return account()["last_sync"] != nullptr; }));
  EXPECT_EQ(account()["error"], nullptr);

  EXPECT_EQ(doc(call("POST", "/api/account/signout")), Json({{"ok", true}}));
  EXPECT_EQ(account()["signed_in"], false);
  // Empties the log, so that any request found below comes from the refused sync and not from the
  // earlier one.
  cloud.reset();
  r = call("POST", "/api/account/sync");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(doc(r)["error"], "chưa đăng nhập");
  main.runPending();
  EXPECT_TRUE(cloud.log().empty()) << "nothing was started";
  EXPECT_EQ(account()["busy"], nullptr);
}

TEST_F(AccountRoutesTest, GoogleSignInShowsSignInThenTheFirstSync) {
  // Signed out first, so that the change of signed_in from false to true can be watched.
  call("POST", "/api/account/signout");
  // No provider, or "google", starts the Google sign-in.
  EXPECT_EQ(doc(call("POST", "/api/account/signin")), Json({{"ok", true}, {"pending", true}}));
  ASSERT_TRUE(pumpUntil(main, [&] { return openedCount() == 1; }));
  EXPECT_EQ(account()["busy"], "signin");

  // The first sync's first read waits a little, so its busy state shows.
  cloud.rules(Json::array({{{"match", {{"path", "/documents"}}}, {"delay", 0.3}, {"times", 1}}}));
  // From here on the address is really visited. The sign-in above is still waiting, and this new
  // one takes its place, hence two opened addresses at the end.
  follow = true;
  EXPECT_EQ(doc(call("POST", "/api/account/signin", R"({"provider":"google"})")),
            Json({{"ok", true}, {"pending", true}}));
  std::vector<std::pair<Json, bool>> seen;  // busy, signed in: each change
  ASSERT_TRUE(pumpUntil(main, [&] {
    const Json s = account();
    std::pair<Json, bool> now{s["busy"], s["signed_in"].get<bool>()};
    // Keeping changes alone makes the list independent of how often the state is polled. The
    // expected list also shows that busy goes from "signin" right to "sync", with no idle moment
    // between them.
    if (seen.empty() || seen.back() != now) seen.push_back(now);
    // Stops on an error too, so a failed sign-in shows up in the checks below instead of as a
    // timeout.
    return s["last_sync"] != nullptr || s["error"] != nullptr;
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<Json, bool>>{{"signin", false}, {"sync", true}, {nullptr, true}}));
  EXPECT_EQ(account()["error"], nullptr);
  EXPECT_EQ(account()["user"]["uid"], "uid-google");
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_TRUE(hasLine("Đã đăng nhập: player@example.com"));

  // "apple" chooses Sign in with Apple, which this configuration lacks.
  EXPECT_EQ(doc(call("POST", "/api/account/signin", R"({"provider":"apple"})")),
            Json({{"ok", false}, {"error", "thiếu cấu hình Firebase"}}));
}

TEST_F(AccountRoutesTest, PreferencesTakeTheWholeBody) {
  EXPECT_EQ(doc(call("POST", "/api/account/prefs", R"({"theme":"light","lang":"en"})")), Json({{"ok", true}}));
  // Preferences are sent a little later than the call, so the loop has to run before the commits
  // are read.
  runFor(std::chrono::seconds(2));
  auto commits = this->commits();
  ASSERT_FALSE(commits.empty());
  // Searches the dumped text, so the check does not depend on where in the commit the theme is
  // placed.
  EXPECT_NE(commits.back().dump().find("\"light\""), std::string::npos);
}

}  // namespace
}  // namespace ondrel
