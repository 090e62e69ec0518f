// The account routes over a controller whose account is the real service on
// the fake cloud: the typed `confirm`, sync refused while signed out, and the
// background work's outcome seen through GET /api/account.

#include <gtest/gtest.h>

#include "api/routes/core_routes.h"
#include "api/routes/render_routes.h"
#include "synced_core.h"

namespace ondrel {
namespace {

using testing::pumpUntil;

class AccountRoutesTest : public ::testing::Test, protected testing::SyncedCore {
 protected:
  void SetUp() override {
    direct = true;
    build(false);
    table = std::make_unique<api::RouteTable>(api::coreRoutes(core, std::make_shared<api::Renders>(*core)));
  }
  void TearDown() override {
    table.reset();
    finish();
  }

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
  for (const char* body : {R"({"confirm":"true"})", R"({"confirm":1})", R"({"confirm":false})", "{}", ""}) {
    auto r = call("POST", "/api/account/delete", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(doc(r)["error"], "cần confirm: true") << body;
  }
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
  cloud.reset();
  r = call("POST", "/api/account/sync");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(doc(r)["error"], "chưa đăng nhập");
  main.runPending();
  EXPECT_TRUE(cloud.log().empty()) << "nothing was started";
  EXPECT_EQ(account()["busy"], nullptr);
}

TEST_F(AccountRoutesTest, PreferencesTakeTheWholeBody) {
  EXPECT_EQ(doc(call("POST", "/api/account/prefs", R"({"theme":"light","lang":"en"})")), Json({{"ok", true}}));
  runFor(std::chrono::seconds(2));
  auto commits = this->commits();
  ASSERT_FALSE(commits.empty());
  EXPECT_NE(commits.back().dump().find("\"light\""), std::string::npos);
}

}  // namespace
}  // namespace ondrel
