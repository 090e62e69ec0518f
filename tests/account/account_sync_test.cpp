/*
 * Tests syncing between a running core and the fake cloud in both directions: settings travel as
 * one document, styles as one document each. Edits made through the core schedule pushes, which
 * leave while runFor or pumpUntil works the main queue; pulls are awaited directly. Every test
 * calls build() first, with true for test mode, and then reads the cloud's documents, its recorded
 * commits, the styles folder, the change log and the status document. Reply rules given to the
 * cloud stay in force until they are replaced or used up.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "account/account_error.h"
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
using testing::userStyle;

class AccountSyncTest : public ::testing::Test, protected testing::SyncedCore {
 protected:
  void TearDown() override { finish(); }
};

TEST_F(AccountSyncTest, AFirstPullOfANewAccountChangesNothing) {
  // No settings document has been seeded, so its absence must count as nothing to apply and not as
  // an error.
  build(false);
  awaitMain(main, svc->pullConfig());
  Json status = svc->json();
  EXPECT_EQ(status["remote_prefs"], Json::object());
  EXPECT_EQ(status["error"], nullptr);
}

TEST_F(AccountSyncTest, AnotherKindsSettingsAreAppliedOnceAndNotPushedBack) {
  build(false);
  // Taken before the pull, so the check does not depend on the default value.
  const double buffer = core->cfg()["bufferFrames"];
  // Written by another kind of client, with one key of each sort: breathCC is synced, bufferFrames
  // is local-only and unknownKey does not exist here. Just the first is applied.
  seedConfig({{"updatedBy", {{"stringValue", "mac"}}},
              {"updatedAt", {{"timestampValue", "2026-02-01T00:00:00Z"}}},
              {"theme", {{"stringValue", "light"}}},
              {"device", toValue({{"breathCC", 11}, {"bufferFrames", 1024}, {"unknownKey", 3}})}});
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(core->cfg()["breathCC"], 11);
  EXPECT_EQ(core->cfg()["bufferFrames"], buffer) << "local-only keys never arrive";
  EXPECT_EQ(svc->json()["remote_prefs"], Json({{"at", "2026-02-01T00:00:00Z"}, {"theme", "light"}}));
  EXPECT_TRUE(hasLine("Đã nhận cài đặt sáo & hơi từ tài khoản"));
  // Longer than the 2 s that is enough for the player's own change below to be pushed, so a push
  // caused by the applied settings would have shown up.
  runFor(3s);
  EXPECT_TRUE(commits().empty()) << "applied settings are not pushed back";

  // The same document again applies nothing.
  auto before = lines().size();
  core->setParams({{"breathCC", 2}}, "ui");
  runFor(2s);
  ASSERT_EQ(commits().size(), 1u) << "a change of the player's own is pushed";
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(core->cfg()["breathCC"], 2) << "the pushed document is this client's own";
  // The edit, its push and the pull together add a single line, so the pull did not report
  // received settings a second time.
  EXPECT_EQ(lines().size(), before + 1);
}

TEST_F(AccountSyncTest, DocumentsWrittenByThisInstallationApplyNoDeviceSetting) {
  build(false);
  // Both the client kind and the installation id are this client's own. The device part is then
  // skipped, but the time of the document still reaches remote_prefs.
  seedConfig({{"updatedBy", {{"stringValue", AccountService::CLIENT_KIND}}},
              {AccountService::INSTALLATION_FIELD, {{"stringValue", svc->installationID()}}},
              {"updatedAt", {{"timestampValue", "2026-03-01T00:00:00Z"}}},
              {"lang", {{"stringValue", "en"}}},
              {"device", toValue({{"breathCC", 7}})}});
  awaitMain(main, svc->pullConfig());
  EXPECT_NE(core->cfg()["breathCC"], 7);
  EXPECT_EQ(svc->json()["remote_prefs"]["at"], "2026-03-01T00:00:00Z");
}

TEST_F(AccountSyncTest, ABurstOfChangesGivesOnePushWithTheMask) {
  build(false);
  svc->setPrefs({{"theme", "en"}});  // a language is no theme
  svc->setPrefs({{"theme", "dark"}});
  // The last change comes 800 ms after the first. Nothing has been sent 200 ms later, and 1600 ms
  // after that there is exactly one commit, so the whole burst shares one push.
  for (int i = 0; i < 5; ++i) {
    core->setParams({{"tuneA4", 440 + i}, {"transpose", i}}, "ui");
    runFor(200ms);
  }
  EXPECT_TRUE(commits().empty());
  runFor(1600ms);
  Json all = commits();
  ASSERT_EQ(all.size(), 1u);
  const Json& write = all[0]["writes"][0];
  // Device keys are masked one by one. Masking `device` as a whole would replace the entire map
  // and drop keys that another client had written there. `lang` is missing because it was never
  // set, and bufferFrames because it is local-only.
  std::set<std::string> mask = write["updateMask"]["fieldPaths"].get<std::set<std::string>>();
  EXPECT_TRUE(mask.count("updatedBy") && mask.count("mod") && mask.count("style") && mask.count("theme"));
  EXPECT_TRUE(mask.count("device.tuneA4") && mask.count("device.transpose"));
  EXPECT_FALSE(mask.count("device") || mask.count("updatedAt") || mask.count("lang") ||
               mask.count("device.bufferFrames"));
  // The last value of the burst, 440 + 4.
  EXPECT_EQ(fromFields(write["update"]["fields"])["device"]["tuneA4"], 444.0);
  EXPECT_EQ(fromFields(write["update"]["fields"])["updatedBy"], "linux");
  EXPECT_EQ(fromFields(write["update"]["fields"])[AccountService::INSTALLATION_FIELD], svc->installationID());
  EXPECT_TRUE(mask.count(AccountService::INSTALLATION_FIELD));

  // After the push, a pull of the same document applies nothing.
  auto before = lines().size();
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(lines().size(), before);
}

TEST_F(AccountSyncTest, TestModePushesNeitherModStyleNorDevice) {
  build(true);
  awaitMain(main, svc->pushConfigNow(true));
  Json all = commits();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0]["writes"].size(), 2u);
  // In test mode the settings write carries nothing but the marks of who wrote it. The list is
  // compared as an array, so its order counts too.
  EXPECT_EQ(all[0]["writes"][0]["updateMask"]["fieldPaths"],
            Json::array({AccountService::INSTALLATION_FIELD, "updatedBy"}));
  Json user = cloud.docs()[doc("users/u1")];
  // The client's kind is still entered among the account's devices, even in test mode.
  EXPECT_EQ(user["devices"]["arrayValue"]["values"], Json::array({{{"stringValue", "linux"}}}));
}


TEST_F(AccountSyncTest, SavedAndDeletedUserStylesReachTheAccount) {
  build(false);
  core->styles().put(userStyle("mine"));
  ASSERT_TRUE(pumpUntil(main, [&] { return cloud.docs().contains(doc("users/u1/styles/mine")); }));
  Json fields = fromFields(cloud.docs()[doc("users/u1/styles/mine")]);
  // Neither the built-in flag nor the unset base is sent, while an order is added for the account.
  EXPECT_FALSE(fields.contains("builtin"));
  EXPECT_FALSE(fields.contains("base"));
  EXPECT_EQ(fields["order"], 100.0);
  core->styles().remove("mine");
  // Two effects are awaited together: the style's document is gone, and its id stands in the user
  // document's list of deleted styles.
  ASSERT_TRUE(pumpUntil(main, [&] {
    const Json user = fromFields(cloud.docs()[doc("users/u1")]);
    return !cloud.docs().contains(doc("users/u1/styles/mine")) &&
           user[AccountService::DELETED_STYLES_FIELD] == Json::array({"mine"});
  })) << "the deletion is kept in the user document";
  // One commit saved the style and one recorded the deletion. Removing the document itself is a
  // DELETE request and is not counted here.
  EXPECT_EQ(commits().size(), 2u);
  EXPECT_EQ(svc->json()["error"], nullptr);
}

TEST_F(AccountSyncTest, PulledStylesAreMergedIntoTheStylesFolder) {
  build(false);
  const auto folder = core->paths().styles();
  // Written straight to disk, past the style store, with a key that the account does not know.
  std::ofstream(folder / "abc.json") << R"({"id":"abc","name":"Local","localOnly":1,"modId":"alto"})";
  // Five documents, of which three are taken: abc is merged although it carries no id field, and
  // d1 and d2 are new. The id "x..y" is refused, and a1 belongs to a built-in style.
  cloud.seed({{"docs",
               {{doc("users/u1/styles/abc"), toFields({{"name", "Remote"}, {"modId", "alto"}})},
                {doc("users/u1/styles/d1"), toFields({{"id", "d1"}, {"name", "One"}, {"modId", "alto"}})},
                {doc("users/u1/styles/d2"), toFields({{"id", "d2"}, {"name", "Two"}, {"modId", "alto"}})},
                {doc("users/u1/styles/bad"), toFields({{"id", "x..y"}, {"name", "Bad"}})},
                {doc("users/u1/styles/a1"), toFields({{"id", "a1"}, {"name", "Built in"}})}}}});
  awaitMain(main, svc->pullStyles());
  // A merge, not a replacement: the account's name wins, the key that exists only locally stays,
  // and created_by is filled in.
  Json abc = *parseJson(*readFile(folder / "abc.json"));
  EXPECT_EQ(abc["name"], "Remote");
  EXPECT_EQ(abc["localOnly"], 1);
  EXPECT_EQ(abc["created_by"], "user");
  EXPECT_TRUE(std::filesystem::exists(folder / "d1.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "x..y.json"));
  EXPECT_FALSE(std::filesystem::exists(folder / "a1.json"));
  EXPECT_TRUE(hasLine("Đã nhận 3 style từ tài khoản"));
  EXPECT_TRUE(core->styles().get("d2"));
  EXPECT_TRUE(commits().empty()) << "pulled styles are not pushed back";

  auto before = lines().size();
  awaitMain(main, svc->pullStyles());
  EXPECT_EQ(lines().size(), before) << "a second pull writes nothing";
}

// A style kept in a file of another name (a copy made in a file manager)
// takes the account's newer version in that file; no second file appears.
TEST_F(AccountSyncTest, APulledStyleGoesToTheFileItWasReadFrom) {
  build(false);
  const auto folder = core->paths().styles();
  std::ofstream(folder / "a-copy.json") << R"({"id":"bee","name":"Local","modId":"alto"})";
  // Makes the store read the file, so that it knows which file the style bee came from.
  core->styles().reload();
  awaitMain(main, svc->pullStyles());
  const std::string name = doc("users/u1/styles/bee");
  // Nothing here calls put(). Reloading and pulling are enough for a style that the account lacks
  // to be sent up.
  ASSERT_TRUE(pumpUntil(main, [&] { return cloud.docs().contains(name); }));
  cloud.seed({{"docs", {{name, toFields({{"id", "bee"}, {"name", "Edited elsewhere"}, {"modId", "alto"}})}}}});
  awaitMain(main, svc->pullStyles());
  EXPECT_EQ((*parseJson(*readFile(folder / "a-copy.json")))["name"], "Edited elsewhere");
  EXPECT_FALSE(std::filesystem::exists(folder / "bee.json"));
  EXPECT_EQ(core->styles().get("bee")->name, "Edited elsewhere");
}

TEST_F(AccountSyncTest, OfflineEditsSurviveThePullUntilTheyReachTheAccount) {
  build(false);
  cloud.seed({{"docs", {{doc("users/u1/styles/mine"), toFields({{"id", "mine"}, {"name", "Old"}, {"modId", "alto"}})},
                        {doc("users/u1/styles/gone"), toFields({{"id", "gone"}, {"name", "G"}, {"modId", "alto"}})}}}});
  // Brings both styles into step with the account first, so the edits below are the only
  // difference.
  awaitMain(main, svc->pullStyles());
  // Just the sending fails. Listing still works, so the next pull really receives the old name and
  // the deleted style.
  cloud.rules(Json::array({{{"match", {{"path", ":commit"}}}, {"status", 503}},
                           {{"match", {{"method", "DELETE"}}}, {"status", 503}}}));
  Style edited = *core->styles().get("mine");
  edited.name = "New";
  core->styles().put(edited);
  core->styles().remove("gone");
  // Waits until a failed send has been reported, so that the pull below runs with work still
  // outstanding.
  pumpUntil(main, [&] { return !svc->json()["error"].is_null(); });
  awaitMain(main, svc->pullStyles());
  EXPECT_EQ(core->styles().get("mine")->name, "New");
  EXPECT_FALSE(core->styles().get("gone")) << "a deletion waiting to be sent does not come back";
  // Once the account answers again, the waiting work reaches it. A send that
  // was still failing while a pull ran is retried by a later pull: the work
  // only has to arrive, within a few of them.
  cloud.rules(Json::array());
  // Both conditions are judged on one copy of the documents, which also keeps the iterator valid
  // while it is used.
  const auto arrived = [&] {
    const Json docs = cloud.docs();
    const auto mine = docs.find(doc("users/u1/styles/mine"));
    return mine != docs.end() && fromFields(*mine)["name"] == "New" && !docs.contains(doc("users/u1/styles/gone"));
  };
  // Ten pulls at most, so a change that never arrives ends in the failed checks below and not in
  // an endless loop.
  for (int pull = 0; pull < 10 && !arrived(); ++pull) {
    awaitMain(main, svc->pullStyles());
    runFor(100ms);
  }
  EXPECT_EQ(fromFields(cloud.docs()[doc("users/u1/styles/mine")])["name"], "New");
  EXPECT_FALSE(cloud.docs().contains(doc("users/u1/styles/gone")));
}

TEST_F(AccountSyncTest, AFullSyncRunsInOrderAndAFailedPullStopsIt) {
  build(false);
  cloud.rules(Json::array({{{"match", {{"path", "/config/main"}}}, {"status", 500}, {"body", "<html></html>"}}}));
  core->styles().put(userStyle("mine"));
  runFor(200ms);
  // Counted after the saved style has had time to leave. An equal count later means that the
  // failed sync pushed nothing.
  auto pushedBefore = commits().size();
  awaitMain(main, svc->syncAll(false));
  Json status = svc->json();
  EXPECT_EQ(status["busy"], nullptr);
  EXPECT_EQ(status["error"], "HTTP 500");
  // The settings are pulled first. When that fails the rest of the sync is left out and no sync
  // time is written.
  EXPECT_EQ(status["last_sync"], nullptr);
  EXPECT_EQ(commits().size(), pushedBefore);

  cloud.rules(Json::array());
  awaitMain(main, svc->syncAll(false));
  status = svc->json();
  // A full sync that succeeds clears the earlier error, unlike a plain pull.
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_NE(status["last_sync"], nullptr);
}

TEST_F(AccountSyncTest, APushScheduledDuringADeletionSendsNothing) {
  build(false);
  // Schedules a push that is still waiting when the deletion starts.
  core->setParams({{"tuneA4", 445}}, "ui");
  bool finished = false;
  startDetached(
      [](std::shared_ptr<AccountService> s) -> Task<void> {
        auto d = s->deleteAccount();
        co_await d;
      }(svc),
      [&](std::exception_ptr) { finished = true; });
  // Long enough for the scheduled push to come due while the deletion is running or already done.
  runFor(2s);
  ASSERT_TRUE(pumpUntil(main, [&] { return finished; }));
  EXPECT_TRUE(commits().empty());
  EXPECT_FALSE(svc->signedIn());
}

TEST_F(AccountSyncTest, OnlyANewDocumentWithSyncedDeviceKeysIsApplied) {
  build(false);
  const double breath = core->cfg()["breathCC"];
  auto linesBefore = lines().size();
  // Right after launch a document without `updatedAt` matches the empty marker.
  seedConfig({{"updatedBy", {{"stringValue", "mac"}}}, {"device", toValue({{"breathCC", 9}})}});
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(core->cfg()["breathCC"], breath);
  EXPECT_EQ(svc->json()["remote_prefs"], Json({{"at", ""}}));

  // Only local-only and unknown keys: nothing to apply, no line.
  seedConfig({{"updatedBy", {{"stringValue", "mac"}}},
              {"updatedAt", {{"timestampValue", "2026-04-01T00:00:00Z"}}},
              {"device", toValue({{"bufferFrames", 512}, {"monitorVolume", 3}, {"noSuchKey", 1}})}});
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(svc->json()["remote_prefs"]["at"], "2026-04-01T00:00:00Z");
  EXPECT_EQ(lines().size(), linesBefore);

  // A new document is applied once: pulled again, it changes nothing.
  seedConfig({{"updatedBy", {{"stringValue", "mac"}}},
              {"updatedAt", {{"timestampValue", "2026-04-02T00:00:00Z"}}},
              {"device", toValue({{"breathCC", 9}})}});
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(core->cfg()["breathCC"], 9);
  // Goes to the configuration directly, not through setParams, so that no push replaces the
  // document. The pull then meets the same time mark and leaves the 3 alone.
  core->cfg().apply({{"breathCC", 3}});
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(core->cfg()["breathCC"], 3);
}

TEST_F(AccountSyncTest, TestModeKeepsPulledPreferencesButAppliesNoDeviceSetting) {
  build(true);
  const double breath = core->cfg()["breathCC"];
  // From another client and with a new time, so outside test mode breathCC would be applied.
  seedConfig({{"updatedBy", {{"stringValue", "mac"}}},
              {"updatedAt", {{"timestampValue", "2026-05-01T00:00:00Z"}}},
              {"theme", {{"stringValue", "light"}}},
              {"device", toValue({{"breathCC", 9}})}});
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(core->cfg()["breathCC"], breath);
  EXPECT_FALSE(hasLine("Đã nhận cài đặt sáo & hơi từ tài khoản"));
  // The theme was never set here; it can only come from the pulled preferences.
  awaitMain(main, svc->pushConfigNow(false));
  ASSERT_EQ(commits().size(), 1u);
  EXPECT_EQ(fromFields(commits()[0]["writes"][0]["update"]["fields"])["theme"], "light")
      << "the pulled theme goes back with the next push";
}

TEST_F(AccountSyncTest, AcceptedPreferencesGiveOnePush) {
  build(false);
  // `theme` and `lang` are taken, the unknown name is dropped.
  svc->setPrefs({{"theme", "light"}, {"lang", "en"}, {"other", "x"}});
  // Both values are refused, "fr" as a language and 3 as a theme. The earlier ones stay, and all
  // of it goes out in a single commit.
  svc->setPrefs({{"lang", "fr"}, {"theme", 3}});
  runFor(2s);
  ASSERT_EQ(commits().size(), 1u);
  Json fields = fromFields(commits()[0]["writes"][0]["update"]["fields"]);
  EXPECT_EQ(fields["theme"], "light");
  EXPECT_EQ(fields["lang"], "en");
  EXPECT_FALSE(fields.contains("other"));
}

// A device key set on another thread while pulled settings are applied is
// the player's own change and is pushed.
TEST_F(AccountSyncTest, AChangeOnAConnectionThreadDuringAPulledApplyIsPushed) {
  build(false);
  seedConfig({{"updatedBy", {{"stringValue", "mac"}}},
              {"updatedAt", {{"timestampValue", "2026-06-01T00:00:00Z"}}},
              {"device", toValue({{"breathCC", 9}})}});
  {
    // The hook is set under the link's own lock, since the link may be used from another thread.
    std::lock_guard<std::mutex> g(link->lock);
    // The thread is joined inside the hook, so the change is complete before the setup goes on. It
    // also means that setParams must not wait for anything held by the thread running the hook, or
    // neither would continue.
    link->duringSetup = [this] { std::thread([this] { core->setParams({{"tuneA4", 442}}, "ui"); }).join(); };
  }
  awaitMain(main, svc->pullConfig());
  EXPECT_EQ(core->cfg()["breathCC"], 9);
  runFor(2s);
  ASSERT_EQ(commits().size(), 1u);
  Json fields = fromFields(commits()[0]["writes"][0]["update"]["fields"]);
  EXPECT_EQ(fields["device"]["tuneA4"], 442.0);
}

TEST_F(AccountSyncTest, WithoutASessionASyncChangesNothing) {
  build(false);
  svc->signOut();
  // Taken after the sign-out, so the comparisons cover the two syncs alone.
  auto sent = cloud.log().size();
  Json status = svc->json();
  awaitMain(main, svc->syncAll(true));
  awaitMain(main, svc->pull());
  EXPECT_EQ(cloud.log().size(), sent);
  EXPECT_EQ(svc->json(), status);
}

TEST_F(AccountSyncTest, AFailingSettingsPullSkipsTheStylesAndLeavesTheSyncTime) {
  build(false);
  cloud.seed({{"docs", {{doc("users/u1/styles/s1"), toFields({{"id", "s1"}, {"name", "S"}, {"modId", "alto"}})}}}});
  cloud.rules(Json::array({{{"match", {{"path", "/config/main"}}}, {"status", 500}}}));
  awaitMain(main, svc->pull());
  EXPECT_EQ(svc->json()["error"], "HTTP 500");
  EXPECT_EQ(svc->json()["last_sync"], nullptr);
  // Settings come before styles in a pull. After the failure the list of styles is not even asked
  // for.
  EXPECT_TRUE(cloud.requestsTo("/styles").empty());
  EXPECT_FALSE(std::filesystem::exists(core->paths().styles() / "s1.json"));

  cloud.rules(Json::array());
  awaitMain(main, svc->pull());
  EXPECT_TRUE(std::filesystem::exists(core->paths().styles() / "s1.json"));
  EXPECT_NE(svc->json()["last_sync"], nullptr);
  EXPECT_EQ(svc->json()["error"], "HTTP 500") << "a successful pull leaves the earlier error";
}

TEST_F(AccountSyncTest, APullMergesEveryPageAndNeverDeletesALocalStyle) {
  build(false);
  // More styles than one page of the listing holds, so the pull has to follow the pages to the
  // end.
  Json docs = Json::object();
  for (int i = 0; i < 301; ++i) {
    const std::string id = "s" + std::to_string(1000 + i);
    docs[doc("users/u1/styles/" + id)] = toFields({{"id", id}, {"name", id}, {"modId", "alto"}});
  }
  cloud.seed({{"docs", docs}});
  awaitMain(main, svc->pullStyles());
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(core->paths().styles()))
    files += e.path().extension() == ".json";
  // Exactly the pulled styles: built-in ones have no file in this folder.
  EXPECT_EQ(files, 301);
  EXPECT_TRUE(hasLine("Đã nhận 301 style từ tài khoản"));

  // Deleted on the account by another client: the local style stays.
  cloud.rules(Json::array({{{"match", {{"path", "/styles"}}}, {"status", 200}, {"body", Json::object()}}}));
  awaitMain(main, svc->pullStyles());
  EXPECT_TRUE(core->styles().get("s1000"));
}

TEST_F(AccountSyncTest, BuiltInStylesAndEmptyFieldsNeverReachTheAccount) {
  build(false);
  Style p = userStyle("mine");
  // Fields without a value must be left out of the document altogether, not sent as null.
  p.base = std::nullopt;
  p.reference = std::nullopt;
  p.metrics = std::nullopt;
  core->styles().put(p);
  ASSERT_TRUE(pumpUntil(main, [&] { return commits().size() == 1; }));
  // Reports a change of a built-in style directly, and pushAllStyles() then offers every style
  // once more. Neither may send a1.
  svc->styleChanged("a1", false);
  runFor(500ms);
  awaitMain(main, svc->pushAllStyles());
  std::set<std::string> pushed;
  for (const auto& c : commits()) {
    std::string name = c["writes"][0]["update"]["name"];
    // The part after the last slash is the style's id.
    pushed.insert(name.substr(name.rfind('/') + 1));
    Json fields = c["writes"][0]["update"]["fields"];
    for (const char* key : {"builtin", "base", "reference", "metrics"}) EXPECT_FALSE(fields.contains(key)) << key;
  }
  EXPECT_EQ(pushed, std::set<std::string>{"mine"});
}

// A slow save followed at once by the deletion: the deletion is sent after
// the save has landed, so the account does not keep the deleted style.
TEST_F(AccountSyncTest, ADeletionWaitsForTheSaveOfTheSameStyle) {
  build(false);
  // Only the first commit is slow; later ones are answered at once.
  cloud.rules(Json::array({{{"match", {{"path", ":commit"}}}, {"delay", 0.5}, {"times", 1}}}));
  core->styles().put(userStyle("mine"));
  // The save must be on its way before the deletion is made, otherwise the two would not overlap.
  ASSERT_TRUE(pumpUntil(main, [&] { return cloud.requestsTo(":commit").size() == 1; }));
  core->styles().remove("mine");
  ASSERT_TRUE(pumpUntil(main, [&] { return cloud.requestsTo("/styles/mine").size() == 1; }));
  // The condition is never true, so this pumps for the full 800 ms, which is longer than the 500
  // ms delay.
  pumpUntil(main, [] { return false; }, 800ms);  // the slow save has landed by now
  EXPECT_FALSE(cloud.docs().contains(doc("users/u1/styles/mine")));
  EXPECT_EQ(svc->json()["error"], nullptr);
}

// The account's list arrives late: a rename and a deletion made here while
// the pull waited for it are not undone by what it holds.
TEST_F(AccountSyncTest, AChangeMadeWhileAPullWaitsIsNotUndoneByIt) {
  build(false);
  for (const char* id : {"kept", "dropped"}) core->styles().put(userStyle(id));
  ASSERT_TRUE(pumpUntil(main, [&] { return commits().size() == 2; }));
  // A copy of both documents as they are now. Served late, it still has the old name and the style
  // that is deleted in the meantime.
  Json listing = {{"documents", Json::array()}};
  for (const char* id : {"kept", "dropped"})
    listing["documents"].push_back({{"name", doc(std::string("users/u1/styles/") + id)},
                                    {"fields", cloud.docs()[doc(std::string("users/u1/styles/") + id)]}});
  // Applies to one GET only, so later listings show the real state of the account.
  cloud.rules(Json::array({{{"match", {{"method", "GET"}, {"path", "/styles"}}},
                            {"status", 200},
                            {"body", listing},
                            {"delay", 1.0},
                            {"times", 1}}}));
  bool pulled = false;
  startDetached(svc->pullStyles(), [&](std::exception_ptr) { pulled = true; });
  // The changes must come after the listing was asked for and before it arrives.
  ASSERT_TRUE(pumpUntil(main, [&] { return !cloud.requestsTo("/users/u1/styles").empty(); }));
  Style renamed = *core->styles().get("kept");
  renamed.name = "Renamed meanwhile";
  core->styles().put(renamed);
  core->styles().remove("dropped");
  ASSERT_TRUE(pumpUntil(main, [&] { return pulled; }));
  EXPECT_EQ(core->styles().get("kept")->name, "Renamed meanwhile");
  EXPECT_FALSE(core->styles().get("dropped"));
  // Keeping the local state is not enough: the rename and the deletion also have to reach the
  // account. The empty default keeps the lookup valid if the document is missing.
  ASSERT_TRUE(pumpUntil(main, [&] {
    const Json docs = cloud.docs();
    return fromFields(docs.value(doc("users/u1/styles/kept"), Json::object()))["name"] == renamed.name &&
           !docs.contains(doc("users/u1/styles/dropped"));
  }));
}

// A document the account holds that a style file could not carry: the
// local style stays as it was, the document is named in the change log, and
// the other documents of the same pull are still merged.
TEST_F(AccountSyncTest, AMalformedDocumentLeavesTheLocalStyleAsItWas) {
  build(false);
  Json manyParams = Json::object();
  for (int i = 0; i < 401; ++i) manyParams["p" + std::to_string(i)] = 1;
  // Each change is laid over a document that is otherwise good, so every row is refused for one
  // reason alone. In the last row the fields stay good, but the document is called "other12" while
  // its id says "mal12".
  struct Case {
    const char* what;
    Json change;      // written over a good document
    bool otherName;   // the document is named after another style
  } cases[] = {
      {"a name that is a number", {{"name", 5}}, false},
      {"params that are no map", {{"params", "notobj"}}, false},
      {"a parameter that is no number", {{"params", {{"echoMix", "loud"}}}}, false},
      {"too many parameters", {{"params", manyParams}}, false},
      {"an option choice that does not exist", {{"options", {{"articulation", "nonsense"}}}}, false},
      {"tags that are not texts", {{"tags", {1, 2}}}, false},
      {"a name of 61 characters", {{"name", std::string(61, 'n')}}, false},
      {"notes that are no text", {{"notes", Json::array()}}, false},
      {"metrics that are no map", {{"metrics", 5}}, false},
      {"a base that is no text", {{"base", true}}, false},
      {"an order that is no whole number", {{"order", 1.5}}, false},
      {"an id that is no text", {{"id", 7}}, false},
      {"an id other than the document's name", Json::object(), true},
  };
  // The player's styles, in step with the account.
  const auto folder = core->paths().styles();
  std::vector<std::string> before;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The local style has values in fields that the rows damage, so a partly merged document would
    // show.
    Style p = userStyle("mal" + std::to_string(i));
    p.name = "Mine";
    p.params["echoMix"] = 30;
    p.tags = {"warm"};
    p.metrics = Json{{"m", 1}};
    core->styles().put(p);
  }
  // The saves must have reached the account first. A change still waiting to be sent is kept by a
  // pull anyway, and the check would then prove nothing about broken documents.
  ASSERT_TRUE(pumpUntil(main, [&] { return commits().size() == std::size(cases); }));
  // Then a broken client writes over their documents.
  Json docs = Json::object();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "mal" + std::to_string(i);
    // The exact text of the file, so that even a rewrite with equal content in another form would
    // be noticed.
    before.push_back(*readFile(folder / (id + ".json")));
    Json remote = {{"id", id}, {"name", "Theirs"}, {"modId", "alto"}, {"params", {{"echoMix", 40}}}};
    for (const auto& [k, v] : cases[i].change.items()) remote[k] = v;
    docs[doc("users/u1/styles/" + (cases[i].otherName ? "other" + std::to_string(i) : id))] = toFields(remote);
  }
  docs[doc("users/u1/styles/fine")] = toFields({{"id", "fine"}, {"name", "Fine"}, {"modId", "alto"}});
  cloud.seed({{"docs", docs}});

  awaitMain(main, svc->pullStyles());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "mal" + std::to_string(i);
    const std::string named = cases[i].otherName ? "other" + std::to_string(i) : id;
    EXPECT_EQ(*readFile(folder / (id + ".json")), before[i]) << cases[i].what;
    auto style = core->styles().get(id);
    EXPECT_TRUE(style && style->name == "Mine" && style->params["echoMix"] == 30) << cases[i].what;
    const auto all = lines();
    // Compares the beginning only, since the reason that follows differs from row to row. The line
    // names the document, not the id inside it.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) {
      return l.rfind("Bỏ qua style '" + named + "' từ tài khoản: ", 0) == 0;
    })) << cases[i].what;
  }
  EXPECT_TRUE(core->styles().get("fine"));
  // The broken documents are not counted, which leaves just "fine".
  EXPECT_TRUE(hasLine("Đã nhận 1 style từ tài khoản"));

  // The next pull names them no more.
  const auto count = lines().size();
  // A broken document that has not changed is remembered and is not reported again.
  awaitMain(main, svc->pullStyles());
  EXPECT_EQ(lines().size(), count);
}

// A pull that finds the account holding what the folder holds already writes
// nothing and reports nothing received: neither the style's `order`, which
// the document carries and the stored file does not, nor a whole number the
// account keeps as a double makes a difference.
TEST_F(AccountSyncTest, UnchangedStylesAreNotReportedAsReceived) {
  build(false);
  const auto folder = core->paths().styles();
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> make;
  } cases[] = {
      {"saved here and pushed", [&](const std::string& id) { core->styles().put(userStyle(id)); }},
      {"saved here with whole-number metrics",
       [&](const std::string& id) {
         Style p = userStyle(id);
         // Whole numbers at two depths: the 3 comes back from the account as 3.0 and must still
         // count as equal.
         p.metrics = Json{{"count", 3}, {"nested", {{"n", 1}}}};
         core->styles().put(p);
       }},
      {"reordered on another computer",
       [&](const std::string& id) {
         core->styles().put(userStyle(id));
         const std::string name = doc("users/u1/styles/" + id);
         // The own push has to land first, or it would overwrite the order set below. A failing
         // ASSERT leaves only this lambda, not the test.
         ASSERT_TRUE(pumpUntil(main, [&] { return cloud.docs().contains(name); }));
         Json fields = cloud.docs()[name];
         fields["order"] = toValue(7);
         cloud.seed({{"docs", {{name, fields}}}});
       }},
  };
  std::vector<std::string> before;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "same" + std::to_string(i);
    cases[i].make(id);
    ASSERT_TRUE(pumpUntil(main, [&] { return cloud.docs().contains(doc("users/u1/styles/" + id)); })) << cases[i].what;
    before.push_back(*readFile(folder / (id + ".json")));
  }
  // The store starts from the stored files, which carry no order, so the pull compares against
  // what is on disk.
  core->styles().reload();
  awaitMain(main, svc->pullStyles());
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(*readFile(folder / ("same" + std::to_string(i) + ".json")), before[i]) << cases[i].what;
  const auto all = lines();
  // Looks for any line of received styles, whatever its number.
  EXPECT_FALSE(std::any_of(all.begin(), all.end(), [](const std::string& l) { return l.rfind("Đã nhận", 0) == 0; }));
  EXPECT_EQ(svc->json()["error"], nullptr);
}

// A write answered 200 with a body that is not the commit's result (or, for
// a deletion, not a JSON object) did not happen: the error says so and the
// change reaches the account with a later pull.
TEST_F(AccountSyncTest, PushesAnsweredWithoutTheirResultAreSentAgain) {
  build(false);
  // Rows with POST damage the answer to a save, the last one damages the answer to a deletion.
  // Each answer has status 200, so the status alone cannot show the failure.
  struct Case {
    const char* what;
    const char* method;
    Json body;  // a string is sent as it stands
  } cases[] = {
      {"a page instead of the commit's result", "POST", "<html>signed in to the hotel network</html>"},
      {"a JSON array", "POST", "[]"},
      {"an empty object", "POST", Json::object()},
      {"results that are no list", "POST", {{"writeResults", "done"}}},
      {"a deletion answered with a page", "DELETE", "<html>ok</html>"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "push" + std::to_string(i);
    const std::string name = doc("users/u1/styles/" + id);
    const bool deleting = std::string(cases[i].method) == "DELETE";
    if (deleting) {
      core->styles().put(userStyle(id));
      ASSERT_TRUE(pumpUntil(main, [&] { return cloud.docs().contains(name); }));
    }
    // Commits share one address, so a save is recognized by the style's path in its body; a
    // deletion has the id in its own path. With `times` at 1 the next attempt gets a proper
    // answer.
    const Json match = deleting ? Json{{"method", "DELETE"}, {"path", "/styles/" + id}}
                                : Json{{"method", "POST"}, {"body", "styles/" + id}};
    cloud.rules(Json::array({{{"match", match}, {"status", 200}, {"body", cases[i].body}, {"times", 1}}}));
    if (deleting) {
      core->styles().remove(id);
    } else {
      core->styles().put(userStyle(id));
    }
    ASSERT_TRUE(pumpUntil(main, [&] { return !svc->json()["error"].is_null(); })) << cases[i].what;
    EXPECT_EQ(svc->json()["error"], "câu trả lời không hợp lệ") << cases[i].what;
    // The account is unchanged: a style being saved is not there yet, and one being deleted is
    // still there.
    EXPECT_EQ(cloud.docs().contains(name), deleting) << cases[i].what;

    // The failed change is still waiting, and the pull sends it again.
    awaitMain(main, svc->pullStyles());
    EXPECT_EQ(cloud.docs().contains(name), !deleting) << cases[i].what << ": sent again";
    // Clears the error, so the wait in the next row cannot be satisfied by this row's message.
    awaitMain(main, svc->syncAll(false));
    EXPECT_EQ(svc->json()["error"], nullptr);
  }

  // The settings' commit too: the full sync fails with it.
  cloud.rules(Json::array({{{"match", {{"body", "config/main"}}}, {"status", 200}, {"body", "<html></html>"}}}));
  awaitMain(main, svc->syncAll(false));
  EXPECT_EQ(svc->json()["error"], "câu trả lời không hợp lệ");
  cloud.rules(Json::array());
}

// Documents nested 40,000 deep, as a broken client could leave them: refused
// as broken, never a crash. Where the reply's own reader stops first (it may
// bound the nesting too), the pull fails with a broken reply instead of
// naming the document; either way the player is told and nothing is written.
TEST_F(AccountSyncTest, ADocumentNestedTooDeepIsRefused) {
  build(false);
  std::string deep;
  // Each turn opens three braces, and the loop below closes three for each, so the text is
  // well-formed JSON and only its depth is unusual.
  for (int i = 0; i < 40'000; ++i) deep += R"({"mapValue":{"fields":{"k":)";
  deep += R"({"stringValue":"x"})";
  for (int i = 0; i < 40'000; ++i) deep += "}}}";
  const auto folder = core->paths().styles();
  Style mine = userStyle("deep");
  mine.name = "Mine";
  core->styles().put(mine);
  // The style is in step with the account before the pull, so an unsent local change is not what
  // protects it.
  ASSERT_TRUE(pumpUntil(main, [&] { return commits().size() == 1; }));
  const std::string local = *readFile(folder / "deep.json");

  struct Case {
    const char* what;
    std::string path;
    std::string body;
    std::string line;
  } cases[] = {
      {"a style", "/styles",
       R"({"documents":[{"name":")" + doc("users/u1/styles/deep") +
           R"(","fields":{"id":{"stringValue":"deep"},"name":{"stringValue":"Deep"},"metrics":)" + deep + "}}]}",
       "Bỏ qua style 'deep' từ tài khoản: tài liệu lồng quá sâu"},
      {"the settings", "/config/main",
       R"({"name":")" + doc("users/u1/config/main") +
           R"(","fields":{"updatedBy":{"stringValue":"mac"},"device":)" + deep + "}}",
       "Bỏ qua cài đặt từ tài khoản: tài liệu lồng quá sâu"},
  };
  for (const auto& c : cases) {
    cloud.rules(Json::array({{{"match", {{"method", "GET"}, {"path", c.path}}}, {"status", 200}, {"body", c.body}}}));
    // Pulls settings and styles together, so one call serves both rows.
    awaitMain(main, svc->pull());
    const bool named = hasLine(c.line);
    EXPECT_TRUE(named || svc->json()["error"] == "câu trả lời không hợp lệ") << c.what;
    // The file must be identical, whichever of the two refusals took place.
    EXPECT_EQ(*readFile(folder / "deep.json"), local) << c.what;
    EXPECT_EQ(core->styles().get("deep")->name, "Mine") << c.what;
  }
  cloud.rules(Json::array());
}

}  // namespace
}  // namespace ondrel
