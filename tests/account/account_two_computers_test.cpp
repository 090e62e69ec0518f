// Two computers of one player on one account, each with its own data folder:
// what one of them sends is what the other one finds, and an old copy on one
// of them never undoes what the other did.

#include <gtest/gtest.h>

#include <ostream>

#include "common/json_read.h"
#include "model/style_store.h"
#include "settings/apply_result.h"
#include "settings/config.h"
#include "synced_core.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::awaitMain;
using testing::doc;
using testing::pumpUntil;
using testing::SyncedCore;
using testing::userStyle;

// How computer B comes back to the account after a day away.
enum class Return { restart, signInAgain };
void PrintTo(Return r, std::ostream* os) { *os << (r == Return::restart ? "restart" : "sign in again"); }

class TwoComputersTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::FakeCloud> cloud = std::make_shared<testing::FakeCloud>();
  SyncedCore a{cloud}, b{cloud};

  void TearDown() override {
    a.finish();
    b.finish();
  }

  Json remote(const std::string& id) {
    const Json docs = cloud->docs();
    auto it = docs.find(doc("users/u1/styles/" + id));
    return it == docs.end() ? Json() : fromFields(*it);
  }

  static bool synced(SyncedCore& c) {
    const Json status = c.svc->json();
    return status["busy"].is_null() && !status["last_sync"].is_null();
  }
};

class OldCopyTest : public TwoComputersTest, public ::testing::WithParamInterface<Return> {};

// B signs in again with yesterday's copy of the styles: A's edit of "Shared"
// survives and "Gone", deleted on A, stays deleted on the account and on A.
// What B's player changed while away still reaches the account.
TEST_P(OldCopyTest, AnOldCopyNeitherOverwritesNewerEditsNorBringsDeletedStylesBack) {
  a.build(false);
  b.build(false);
  for (const char* id : {"shared", "gone"}) a.core->styles().put(userStyle(id));
  ASSERT_TRUE(pumpUntil(a.main, [&] { return !remote("shared").is_null() && !remote("gone").is_null(); }));
  b.core->styles().put(userStyle("mine"));
  ASSERT_TRUE(pumpUntil(b.main, [&] { return !remote("mine").is_null(); }));
  awaitMain(b.main, b.svc->syncAll(false));
  ASSERT_TRUE(b.core->styles().get("shared") && b.core->styles().get("gone"));

  // B goes away; its player renames "mine" on the way, and that push fails
  // (or B is signed out by then).
  Style mine = *b.core->styles().get("mine");
  mine.name = "Mine, renamed on B";
  if (GetParam() == Return::restart) {
    cloud->rules(Json::array({{{"match", {{"path", ":commit"}}}, {"status", 503}}}));
    b.core->styles().put(mine);
    ASSERT_TRUE(pumpUntil(b.main, [&] { return !b.svc->json()["error"].is_null(); }));
    cloud->rules(Json::array());
    b.stop();
  } else {
    b.svc->signOut();
    b.core->styles().put(mine);
  }

  // Meanwhile on A.
  Style edited = *a.core->styles().get("shared");
  edited.name = "Shared, edited on A";
  edited.params["echoMix"] = 42;
  a.core->styles().put(edited);
  a.core->styles().remove("gone");
  ASSERT_TRUE(pumpUntil(a.main, [&] { return remote("shared")["name"] == edited.name && remote("gone").is_null(); }));

  // B comes back.
  const auto sentBefore = cloud->requestsTo(":commit").size();
  if (GetParam() == Return::restart) {
    b.launch();
    ASSERT_TRUE(pumpUntil(b.main, [&] { return synced(b); }));
  } else {
    b.svc->save(testing::AccountFixture::session("u1"));
    awaitMain(b.main, b.svc->syncAll(true));
  }
  EXPECT_EQ(b.svc->json()["error"], nullptr);
  EXPECT_EQ(remote("shared")["name"], edited.name);
  EXPECT_EQ(remote("shared")["params"]["echoMix"], 42.0);
  EXPECT_TRUE(remote("gone").is_null()) << "the deleted style is not pushed back";
  EXPECT_EQ(remote("mine")["name"], mine.name) << "B's own change reaches the account";
  EXPECT_EQ(b.core->styles().get("shared")->name, edited.name) << "B takes A's edit";
  // Besides the settings, B sends only its own change.
  EXPECT_EQ(cloud->requestsTo(":commit").size(), sentBefore + 2);

  awaitMain(a.main, a.svc->syncAll(false));
  EXPECT_EQ(a.svc->json()["error"], nullptr);
  EXPECT_FALSE(a.core->styles().get("gone")) << "A's deletion stays";
  EXPECT_EQ(a.core->styles().get("shared")->name, edited.name);
  EXPECT_EQ(a.core->styles().get("mine")->name, mine.name);
}

INSTANTIATE_TEST_SUITE_P(BComesBack, OldCopyTest, ::testing::Values(Return::restart, Return::signInAgain),
                         [](const auto& info) { return info.param == Return::restart ? "AfterARestart" : "BySigningInAgain"; });

// Device settings set on one Linux computer reach the other and back; a
// computer never takes its own document for another's, not even after a
// restart, while a document another kind of client wrote over it is applied.
TEST_F(TwoComputersTest, SettingsTravelBetweenThemButNeverBackToTheirWriter) {
  a.build(false);
  b.build(false);
  const auto pushed = [&](double breath) {
    return pumpUntil(a.main, [&] {
      const Json docs = cloud->docs();
      auto it = docs.find(doc("users/u1/config/main"));
      return it != docs.end() && fromFields(*it)["device"]["breathCC"] == breath;
    });
  };
  a.core->setParams({{"breathCC", 11}}, "ui");
  a.runFor(2s);
  ASSERT_TRUE(pushed(11));
  awaitMain(b.main, b.svc->pullConfig());
  EXPECT_EQ(b.core->cfg()["breathCC"], 11);
  EXPECT_TRUE(b.hasLine("Đã nhận cài đặt sáo & hơi từ tài khoản"));

  b.core->setParams({{"breathCC", 4}}, "ui");
  b.runFor(2s);
  ASSERT_TRUE(pushed(4));
  awaitMain(a.main, a.svc->pullConfig());
  EXPECT_EQ(a.core->cfg()["breathCC"], 4);
  EXPECT_NE(a.svc->installationID(), b.svc->installationID());

  // A's own document, pulled again by A after a restart, is not applied over
  // what A holds now.
  a.core->setParams({{"breathCC", 6}}, "ui");
  a.runFor(2s);
  ASSERT_TRUE(pushed(6));
  const std::string own = a.svc->installationID();
  a.core->cfg().apply({{"breathCC", 2}});  // not pushed
  a.stop();
  a.launch();
  ASSERT_TRUE(pumpUntil(a.main, [&] { return synced(a); }));
  EXPECT_EQ(a.svc->installationID(), own);
  EXPECT_EQ(a.core->cfg()["breathCC"], 2);

  // Another kind of client writes over the document without touching the
  // installation field it does not know.
  a.seedConfig({{"updatedBy", {{"stringValue", "mac"}}},
                {AccountService::INSTALLATION_FIELD, {{"stringValue", own}}},
                {"updatedAt", {{"timestampValue", "2030-01-01T00:00:00Z"}}},
                {"device", toValue({{"breathCC", 9}})}});
  awaitMain(a.main, a.svc->pullConfig());
  EXPECT_EQ(a.core->cfg()["breathCC"], 9);
}

}  // namespace
}  // namespace ondrel
