/*
 * Covers the two ways of leaving an account: signing out locally, and deleting the account
 * together with its cloud documents. A deletion removes the style documents, then the settings,
 * then the user document, then the account itself, and signs out last; a refusal at the account
 * step leaves the user signed in with the documents already gone. The results are read from the
 * replies, the fake cloud's remaining documents and the change log.
 */
#include <gtest/gtest.h>

#include "account/account_error.h"
#include "account_fixture.h"

namespace ondrel {
namespace {

using testing::awaitMain;
using testing::doc;
using testing::FakeCloud;

class AccountSignOutTest : public ::testing::Test, protected testing::AccountFixture {
 protected:
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const Json doc = log.since(0);  // kept: the loop must not walk a destroyed temporary
    for (const auto& e : doc["entries"]) out.push_back(e["what"]);
    return out;
  }
};

TEST_F(AccountSignOutTest, SignOutForgetsTheSessionAndSaysSo) {
  auto svc = service();
  Session s = session("u1");
  s.email = "a@b.c";
  svc->save(s);
  svc->signOut();
  svc->save(session("u2"));
  svc->signOut();
  // The line ends with the e-mail address when the session has one. The session of u2 has none, so
  // its line stops after the words.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Đã đăng xuất a@b.c", "Đã đăng xuất"}));
  EXPECT_EQ(svc->json(), Json::parse(R"({"configured":false,"project":null,"signed_in":false,"busy":null,
      "error":null,"last_sync":null,"remote_prefs":{}})"));

  // Signed out already: a stray file still goes, and the line is still written.
  dir.write("account.json", R"({"uid":"stray"})");
  svc->signOut();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(lines().size(), 3u);
}

class AccountDeletionTest : public AccountSignOutTest {
 protected:
  FakeCloud cloud;
  std::shared_ptr<AccountService> svc;

  void SetUp() override {
    // Lets the fake renew tokens for this session: refresh token R1 belongs to u1.
    cloud.seed({{"users", {{"R1", "u1"}}}});
    svc = service(configOf(cloud));
    Session s = session("u1");
    s.email = "a@b.c";
    svc->save(s);
  }
  // Ids start at 1000 so that they all have four digits and sort as text in number order. The
  // settings and user documents are there to be deleted, while the style of u2 must survive.
  void seedStyles(int n) {
    Json docs = Json::object();
    for (int i = 0; i < n; ++i) docs[doc("users/u1/styles/s" + std::to_string(1000 + i))] = Json::object();
    docs[doc("users/u1/config/main")] = {{"theme", {{"stringValue", "dark"}}}};
    docs[doc("users/u1")] = Json::object();
    docs[doc("users/u2/styles/other")] = Json::object();
    cloud.seed({{"docs", docs}});
  }
};

TEST_F(AccountDeletionTest, DeletesEveryStyleDocumentThenTheAccountAndSignsOut) {
  seedStyles(301);
  Json reply = awaitMain(main, svc->deleteAccount());
  EXPECT_EQ(reply, Json({{"ok", true}}));
  EXPECT_EQ(cloud.docs(), Json({{doc("users/u2/styles/other"), Json::object()}})) << "another user's documents stay";
  auto deletes = cloud.requestsTo("/documents/users/u1");
  // Needed before size() - 2 is used as an index. The last two requests show the order: settings
  // first, user document after them.
  ASSERT_GE(deletes.size(), 3u);
  EXPECT_EQ(deletes[deletes.size() - 2]["path"], "/v1/" + doc("users/u1/config/main"));
  EXPECT_EQ(deletes.back()["path"], "/v1/" + doc("users/u1"));
  auto gone = cloud.requestsTo("accounts:delete");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]["authorization"], nullptr) << "the token travels in the body only";
  EXPECT_FALSE(svc->signedIn());
  EXPECT_EQ(lines(), (std::vector<std::string>{"Đã đăng xuất a@b.c"}));
  EXPECT_EQ(svc->json()["busy"], nullptr);
  EXPECT_EQ(svc->json()["error"], nullptr);
}

TEST_F(AccountDeletionTest, AnIdTokenRevokedEarlyIsRenewedOnTheWay) {
  seedStyles(2);
  // Fetching a token first gives revoke() something to invalidate and takes the ordinary renewal
  // out of the count, so exactly one more renewal must follow.
  const std::string revoked = awaitMain(main, svc->idToken());
  const auto renewals = cloud.requestsTo("/v1/token").size();
  cloud.revoke("u1");
  // The session still regards its token as valid by time, so only a refusal from the cloud can set
  // off the renewal.
  EXPECT_EQ(awaitMain(main, svc->deleteAccount()), Json({{"ok", true}}));
  EXPECT_EQ(cloud.docs(), Json({{doc("users/u2/styles/other"), Json::object()}}));
  EXPECT_EQ(cloud.requestsTo("/v1/token").size(), renewals + 1);
  auto gone = cloud.requestsTo("accounts:delete");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]["body"].get<std::string>().find(revoked), std::string::npos)
      << "sent with the renewed token";
}

TEST_F(AccountDeletionTest, ARecentSignInIsAskedForAfterTheDocumentsAreGone) {
  seedStyles(2);
  // This answer is turned into a request to sign in again, not shown as an HTTP error. It comes at
  // the last step, so one document is left, the one of u2.
  cloud.rules(Json::array({{{"match", {{"path", "accounts:delete"}}},
                            {"status", 400},
                            {"body", {{"error", {{"code", 400}, {"message", "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"}}}}}}}));
  Json reply = awaitMain(main, svc->deleteAccount());
  EXPECT_EQ(reply, Json({{"ok", false}, {"error", "Vì an toàn, hãy đăng nhập lại rồi xoá."}}));
  EXPECT_EQ(cloud.docs().size(), 1u) << "the styles, settings and user documents were deleted";
  EXPECT_TRUE(svc->signedIn());
  EXPECT_EQ(svc->json()["error"], "Vì an toàn, hãy đăng nhập lại rồi xoá.");
  EXPECT_EQ(svc->json()["busy"], nullptr);
  EXPECT_TRUE(lines().empty());
}

TEST_F(AccountDeletionTest, AListingWithoutDocumentsGoesOnWithTheSettings) {
  // A 200 reply with no `documents` member counts as an empty list and does not stop the deletion.
  cloud.rules(Json::array({{{"match", {{"path", "/styles"}}}, {"status", 200}, {"body", {{"odd", true}}}}}));
  EXPECT_EQ(awaitMain(main, svc->deleteAccount()), Json({{"ok", true}}));
  EXPECT_EQ(cloud.requestsTo("/config/main").size(), 1u);
}

TEST_F(AccountDeletionTest, SignedOutDeletionSendsNothing) {
  svc->signOut();
  // Counted after the sign-out, so whatever that sent is left out. With nobody signed in there is
  // nothing to delete, and the reply is still ok.
  auto before = cloud.log().size();
  EXPECT_EQ(awaitMain(main, svc->deleteAccount()), Json({{"ok", true}}));
  EXPECT_EQ(cloud.log().size(), before);
}

}  // namespace
}  // namespace ondrel
