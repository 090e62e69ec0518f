// What the account must never do to a player's styles and settings, story by
// story, on the fake cloud: a pull writing over another style, a damaged or
// renamed file taken for a deletion, a lost record letting an old copy win,
// one deep document or a long list holding up the others, one player's data
// reaching another's account, a sign-in switching accounts in silence, a
// rejected token, a settings push that failed in silence. Computer B, where a
// story needs it, is a second data folder on the same account.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

#include "account/style_sync_state.h"
#include "common/json_read.h"
#include "common/read_file.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/style_store.h"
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

// `levels` maps, one inside the other.
Json nestedMaps(int levels) {
  // The innermost value is the number 1, so nestedMaps(2) gives {"k": {"k": 1}} and nestedMaps(0)
  // is a bare 1 with no map around it.
  Json v = 1;
  for (int i = 0; i < levels; ++i) v = Json{{"k", v}};
  return v;
}

// A GET as a browser does it, following redirects; the final page.
std::string pageFromBrowser(const std::string& url) {
  CURL* c = curl_easy_init();
  std::string text;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &text);
  // The unary plus turns the lambda into a plain function pointer, which a variadic call such as
  // curl_easy_setopt needs. Returning fewer bytes than s * n would make curl abort the transfer.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t s, size_t n, void* into) {
    static_cast<std::string*>(into)->append(data, s * n);
    return s * n;
  });
  // Judged by the transfer, not by the HTTP status: an error page still comes back as text, while
  // a refused connection gives the empty string that the sign-in story looks for.
  const bool reached = curl_easy_perform(c) == CURLE_OK;
  curl_easy_cleanup(c);
  return reached ? text : "";
}

// The stage for one story: two cores on one shared cloud, so what `a` sends can be read back raw
// through remote() or arrive at `b`. `cloud` has to stay declared first, because members are
// initialised in declaration order and both cores are built from it.
struct Stories {
  std::shared_ptr<testing::FakeCloud> cloud = std::make_shared<testing::FakeCloud>();
  SyncedCore a{cloud}, b{cloud};

  // Reads the document straight from the cloud, past the service under test. An absent document is
  // a null Json, so a story tells a deleted or never sent style by is_null().
  Json remote(const std::string& id, const std::string& uid = "u1") {
    // Held in a local so that the iterator found below stays valid until the fields are converted.
    const Json docs = cloud->docs();
    auto it = docs.find(doc("users/" + uid + "/styles/" + id));
    return it == docs.end() ? Json() : fromFields(*it);
  }
  Json config(const std::string& uid) {
    const Json docs = cloud->docs();
    auto it = docs.find(doc("users/" + uid + "/config/main"));
    return it == docs.end() ? Json() : fromFields(*it);
  }
  void seedStyle(const std::string& id, const Json& fields, const std::string& uid = "u1") {
    cloud->seed({{"docs", {{doc("users/" + uid + "/styles/" + id), toFields(fields)}}}});
  }
  std::size_t deletions() {
    std::size_t n = 0;
    for (const auto& e : cloud->requestsTo("/styles/"))
      if (e["method"] == "DELETE") ++n;
    return n;
  }
  static bool synced(SyncedCore& c) {
    const Json status = c.svc->json();
    // Both halves are needed: busy is also null when no sync has started, and last_sync stays set
    // from an earlier sync while a new one runs.
    return status["busy"].is_null() && !status["last_sync"].is_null();
  }
  static std::filesystem::path styleFile(SyncedCore& c, const std::string& name) {
    return c.core->styles().userDir() / name;
  }
  // A style stored in a file of another name, as a file manager copy leaves it.
  static void storeAs(SyncedCore& c, const Style& p, const std::string& name) {
    // Written past put() and its checks, so the store learns of the style only through reload().
    // The temporary stream closes at the end of this statement, which puts the bytes on disk
    // before reload() looks.
    std::ofstream(styleFile(c, name)) << prettyJson(p.storedJson());
    c.core->styles().reload();
  }
  // Leaves the first 12 bytes, so a style's JSON breaks off near its start. The bytes are read
  // before the file is opened, because opening with trunc empties it. The file must exist.
  static void cut(const std::filesystem::path& file) {
    const std::string bytes = *readFile(file);
    std::ofstream(file, std::ios::trunc) << bytes.substr(0, 12);
  }
  // A file beside `file` whose name starts with its name and ".unreadable-".
  static std::optional<std::filesystem::path> keptAside(const std::filesystem::path& file) {
    // Gives the first match in directory order, which is unspecified, so it tells that a copy was
    // kept rather than which of several.
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
      if (e.path().filename().string().starts_with(file.filename().string() + ".unreadable-")) return e.path();
    return std::nullopt;
  }
  // Searches by display name because the story does not know the id under which a second copy was
  // kept, so get() is no help.
  bool anyNamed(SyncedCore& c, const std::string& name) {
    for (const auto& p : c.core->styles().all())
      if (p.name == name) return true;
    return false;
  }
};

// One row of the parameterised test. `name` becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct Story {
  const char* name;
  std::function<void(Stories&)> run;
};
// GoogleTest finds this by argument-dependent lookup; without it, the parameter would be printed
// as raw bytes.
void PrintTo(const Story& s, std::ostream* os) { *os << s.name; }

const Story kStories[] = {
    {"APullNeverWritesOverAnotherStylesFile",
     [](Stories& t) {
       t.a.build(false);
       // The file is other.json but the id inside it is "keep". That gap between file name and id
       // is what the whole story turns on.
       Stories::storeAs(t.a, userStyle("keep"), "other.json");
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       ASSERT_FALSE(t.remote("keep").is_null());
       // Another computer sends a style whose id is the other file's name.
       t.seedStyle("other", {{"id", "other"}, {"name", "Other"}, {"modId", "alto"}});
       // The pulled id "other" would by itself lead to other.json, which already holds "keep", so
       // the pull has to find another place for it.
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       EXPECT_EQ(t.a.svc->json()["error"], nullptr);
       ASSERT_TRUE(t.a.core->styles().get("keep"));
       EXPECT_EQ(t.a.core->styles().get("keep")->name, "Style keep");
       ASSERT_TRUE(t.a.core->styles().get("other"));
       EXPECT_EQ(t.a.core->styles().get("other")->name, "Other");
       // Looks into the file itself, since the store could still hold "keep" in memory after its
       // file had been overwritten.
       EXPECT_EQ(memberString(*parseJson(*readFile(Stories::styleFile(t.a, "other.json"))), "id"), "keep");
       EXPECT_FALSE(t.remote("keep").is_null()) << "the account keeps it too";
       // Had "keep" been lost from the folder, the sync could have taken that for the player's
       // deletion and passed it on.
       EXPECT_EQ(t.deletions(), 0u);
     }},
    {"ADamagedFileNamedOtherwiseDeletesNothing",
     [](Stories& t) {
       t.a.build(false);
       Stories::storeAs(t.a, userStyle("renamed"), "My Renamed.json");
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       // The style must be on the account first; otherwise finding no deletion later would prove
       // nothing.
       ASSERT_FALSE(t.remote("renamed").is_null());
       const auto file = Stories::styleFile(t.a, "My Renamed.json");
       Stories::cut(file);
       // Twelve bytes of JSON cannot be loaded as a style, so after this reload the store looks
       // much as it would had the player removed it.
       t.a.core->styles().reload();
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       EXPECT_EQ(t.a.svc->json()["error"], nullptr);
       EXPECT_FALSE(t.remote("renamed").is_null()) << "a damaged file is no deletion";
       EXPECT_EQ(t.deletions(), 0u);
       EXPECT_TRUE(t.a.core->styles().get("renamed")) << "the account's copy comes back";
       // 12 is the length cut() leaves. A full copy written to this path would be longer, so the
       // style that came back must live in another file.
       EXPECT_EQ(readFile(file)->size(), 12u) << "the damaged file stays as it is";
     }},
    {"AnUnreadableRecordLetsNoOldCopyWin",
     [](Stories& t) {
       t.a.build(false);
       t.b.build(false);
       for (const char* id : {"shared", "gone"}) t.a.core->styles().put(userStyle(id));
       // No sync is asked for here: put() alone leads to the upload, and pumping the main queue
       // lets it happen.
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return !t.remote("shared").is_null() && !t.remote("gone").is_null(); }));
       awaitMain(t.b.main, t.b.svc->syncAll(false));
       ASSERT_TRUE(t.b.core->styles().get("shared") && t.b.core->styles().get("gone"));
       const auto record = t.b.core->paths().support() / "style-sync.json";
       // B stays stopped while A edits and deletes and while the record is broken, so B meets all
       // of it at once when launched again.
       t.b.stop();

       Style edited = *t.a.core->styles().get("shared");
       edited.name = "Shared, edited on A";
       t.a.core->styles().put(edited);
       t.a.core->styles().remove("gone");
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return t.remote("shared")["name"] == edited.name && t.remote("gone").is_null(); }));

       // Half a JSON object, so B can no longer tell what it last had in common with the account.
       // "shared" might be B's own edit and "gone" might be a new style of B's; the checks below
       // fix the cautious answer for each.
       std::ofstream(record, std::ios::trunc) << "{\"accounts\": {\"u1\": {\"sha";
       ::testing::internal::CaptureStdout();
       t.b.launch();
       ASSERT_TRUE(pumpUntil(t.b.main, [&] { return Stories::synced(t.b); }));
       ::testing::internal::GetCapturedStdout();
       EXPECT_EQ(t.b.svc->json()["error"], nullptr);
       EXPECT_EQ(t.remote("shared")["name"], edited.name) << "the newer edit stays on the account";
       EXPECT_TRUE(t.remote("gone").is_null()) << "the deleted style is not sent back";
       EXPECT_EQ(t.b.core->styles().get("shared")->name, edited.name);
       EXPECT_TRUE(t.anyNamed(t.b, "Style shared (máy này)")) << "B's differing copy is kept beside it";
       EXPECT_TRUE(t.b.core->styles().get("gone")) << "nothing of B's is deleted by a pull";
       // If B had sent "gone" back, this sync would bring it to A again.
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       EXPECT_FALSE(t.a.core->styles().get("gone"));
       EXPECT_EQ(t.a.core->styles().get("shared")->name, edited.name);
     }},
    {"APullCutShortLeavesNoOldCopyToWin",
     [](Stories& t) {
       t.a.build(false);
       t.b.build(false);
       t.a.core->styles().put(userStyle("shared"));
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return !t.remote("shared").is_null(); }));
       awaitMain(t.b.main, t.b.svc->pullStyles());
       const auto record = t.b.core->paths().support() / "style-sync.json";
       // What a kill leaves when the record is written only at the end of a
       // pull: the pulled file without its record.
       t.b.stop();
       // Here the record is absent rather than unreadable: B starts as if it had never synced, yet
       // has an old copy of "shared" in its folder.
       std::filesystem::remove(record);

       Style edited = *t.a.core->styles().get("shared");
       edited.params["echoMix"] = 42;
       t.a.core->styles().put(edited);
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return t.remote("shared")["params"]["echoMix"] == 42.0; }));
       t.b.launch();
       ASSERT_TRUE(pumpUntil(t.b.main, [&] { return Stories::synced(t.b); }));
       // The cloud gives the number back as 42.0 while the story set 42; Json compares numbers by
       // value, so the kind of number does not matter.
       EXPECT_EQ(t.remote("shared")["params"]["echoMix"], 42.0) << "the pulled old copy is not pushed back";
       EXPECT_EQ(t.b.core->styles().get("shared")->params.at("echoMix"), 42);
     }},
    {"TwoProgramsOnOneFolderKeepEachOthersRecord",
     [](Stories& t) {
       t.a.build(false);
       const auto file = t.a.core->paths().support() / "two-programs.json";
       // Both objects load before either one saves, so neither knows the other's entry. If save()
       // wrote out just its own memory, two.save(), coming last, would wipe out "first".
       StyleSyncState one(file, {}), two(file, {});
       one.set("u1", "first", "1");
       two.set("u1", "second", "2");
       // No account is passed here; the deletion is expected under u1, the account for which set()
       // recorded "second" on the line above.
       two.recordDeletion("second", std::nullopt);
       one.save();
       two.save();
       // A third object reads the file afresh, so the checks see what was saved and not what `one`
       // or `two` remembers.
       StyleSyncState after(file, {});
       EXPECT_EQ(after.get("u1", "first"), "1");
       EXPECT_EQ(after.deletions("u1"), std::vector<std::string>{"second"});
     }},
    {"ADeepStyleIsRefusedAndHoldsUpNothing",
     [](Stories& t) {
       t.a.build(false);
       Style deep = userStyle("deep");
       deep.reference = nestedMaps(25);
       EXPECT_THROW(t.a.core->styles().put(deep), CoreError) << "refused where it is made";
       // A style file too deep, copied in, is never sent and holds up no other.
       deep.id = "copiedin";
       // Writing the file goes round put(), which has just refused this depth, so the limit has to
       // hold again when the style is about to be sent.
       Stories::storeAs(t.a, deep, "copiedin.json");
       // One the database refuses (400) is named and holds up no other either.
       t.cloud->rules(Json::array({{{"match", {{"path", ":commit"}, {"body", "styles/refusedone"}}},
                                    {"status", 400},
                                    {"body", {{"error", {{"message", "INVALID_ARGUMENT"}}}}}}}));
       // The rule above answers a commit whose body names this style. To reach the account, "fine"
       // has to travel in a commit without it.
       Stories::storeAs(t.a, userStyle("refusedone"), "refusedone.json");
       t.a.core->styles().put(userStyle("fine"));
       // Documents another client put on the account: one beyond what a
       // style may nest, one beyond what a listing reply carries.
       for (const auto& [id, levels] : {std::pair<std::string, int>{"deeper", 21}, {"deepest", 40}})
         t.seedStyle(id, {{"id", id}, {"name", id}, {"modId", "alto"}, {"reference", nestedMaps(levels)}});
       // The style with 21 levels is turned down by the nesting rule, the one with 40 because its
       // document cannot be read, hence two different messages below. "plain" shows that the pull
       // carries on past both.
       t.seedStyle("plain", {{"id", "plain"}, {"name", "Plain"}, {"modId", "alto"}});
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       // Skipped and refused styles are reported as log lines naming the id, while the sync as a
       // whole still counts as having succeeded.
       EXPECT_EQ(t.a.svc->json()["error"], nullptr);
       EXPECT_TRUE(t.a.core->styles().get("plain")) << "the other styles arrive";
       EXPECT_FALSE(t.remote("fine").is_null());
       EXPECT_TRUE(t.remote("copiedin").is_null());
       EXPECT_FALSE(t.a.core->styles().get("deeper"));
       EXPECT_FALSE(t.a.core->styles().get("deepest"));
       EXPECT_TRUE(t.a.hasLine("Bỏ qua style 'deeper' từ tài khoản: " + std::string(STYLE_TOO_DEEP)));
       EXPECT_TRUE(t.a.hasLine("Bỏ qua style 'deepest' từ tài khoản: tài liệu lồng quá sâu"));
       EXPECT_TRUE(t.a.hasLine("Tài khoản không giữ được style 'copiedin': " + std::string(STYLE_TOO_DEEP)));
       EXPECT_TRUE(t.a.hasLine("Tài khoản không giữ được style 'refusedone': HTTP 400 INVALID_ARGUMENT"));
       EXPECT_TRUE(t.remote("refusedone").is_null());
     }},
    {"EveryListingPageArrives",
     [](Stories& t) {
       Json docs = Json::object();
       for (int i = 0; i < 340; ++i) {
         // Starting at 1000 gives ids of equal width, s1000 to s1339, so their text order is also
         // their numeric order.
         const std::string id = "s" + std::to_string(1000 + i);
         docs[doc("users/u1/styles/" + id)] = toFields({{"id", id}, {"name", id}, {"modId", "alto"}});
       }
       t.cloud->seed({{"docs", docs}});
       t.a.build(false);
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       EXPECT_EQ(t.a.svc->json()["error"], nullptr);
       std::size_t mine = 0;
       // all() includes the built-in styles, which are left out here. An exact 340 catches a style
       // listed twice as well as one missed.
       for (const auto& p : t.a.core->styles().all()) mine += p.builtin ? 0 : 1;
       EXPECT_EQ(mine, 340u);
     }},
    {"ASecondPlayerGetsNoneOfTheFirstOnesStylesOrSettings",
     [](Stories& t) {
       t.a.build(false);
       t.a.core->setParams({{"breathCC", 11}}, "ui");
       t.a.svc->setPrefs({{"theme", "light"}});
       // The settings push does not happen within the calls above, so the main loop runs on for a
       // while before the cloud is read.
       t.a.runFor(2s);
       // Player 1's settings must really have been sent, or their absence from player 2's document
       // would prove nothing. On a null document operator[] yields null, so a missing push fails
       // the comparison instead of throwing.
       ASSERT_EQ(t.config("u1")["device"]["breathCC"], 11.0);
       t.a.core->styles().put(userStyle("p1"));
       // "p1" is made on this computer and "p1elsewhere" arrives by a pull, so both kinds of
       // player 1's styles are present when the account changes.
       t.seedStyle("p1elsewhere", {{"id", "p1elsewhere"}, {"name", "From elsewhere"}, {"modId", "alto"}});
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       ASSERT_TRUE(t.a.core->styles().get("p1elsewhere"));
       ASSERT_FALSE(t.remote("p1").is_null());
       t.a.svc->signOut();

       // Tells the cloud that refresh token R2 belongs to u2, the player whose session is saved
       // next.
       t.cloud->seed({{"users", {{"R2", "u2"}}}});
       t.a.svc->save(testing::AccountFixture::session("u2", "R2"));
       awaitMain(t.a.main, t.a.svc->syncAll(true));
       EXPECT_EQ(t.a.svc->json()["error"], nullptr);
       EXPECT_TRUE(t.remote("p1", "u2").is_null());
       EXPECT_TRUE(t.remote("p1elsewhere", "u2").is_null());
       const Json second = t.config("u2");
       // Player 2 may have no settings document or one without these keys; either will do. What
       // must not turn up is the theme or the breathCC set while u1 was signed in.
       EXPECT_TRUE(second.is_null() || !second.contains("theme")) << second;
       EXPECT_TRUE(second.is_null() || !second.contains("device")) << second;
       EXPECT_TRUE(t.a.hasLine("Style 'Style p1' là của tài khoản khác: không gửi lên tài khoản này"));
       // What player 2 makes is player 2's.
       t.a.core->styles().put(userStyle("p2"));
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return !t.remote("p2", "u2").is_null(); }));
       EXPECT_TRUE(t.remote("p2").is_null());
     }},
    {"OneSignInAtATimeAndNeverASilentSwitch",
     [](Stories& t) {
       std::mutex lock;
       std::vector<std::string> opened;
       t.a.adjust = [&](Json& identity, AccountDeps& d) {
         identity["CLIENT_ID"] = "client-1";
         d.openBrowser = [&](const std::string& url, std::string&) {
           std::lock_guard<std::mutex> g(lock);
           // Keeps the address and reports success without opening anything; the story plays the
           // browser itself later on. The lock is there because this may run on another thread
           // than count().
           opened.push_back(url);
           return true;
         };
       };
       auto count = [&] {
         std::lock_guard<std::mutex> g(lock);
         return opened.size();
       };
       t.a.build(false);
       t.a.svc->signIn();
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return count() == 1; }));
       // Asked for while the first sign-in still waits for its browser. It takes over from that
       // attempt, which shows as a second address.
       t.a.svc->signIn();
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return count() == 2; }));
       EXPECT_EQ(pageFromBrowser(opened[0]), "") << "the first attempt's listener is gone";
       std::string page;
       std::atomic<bool> done{false};
       // Fetched on a thread of its own: completing the sign-in may need the main queue, which
       // pumpUntil() runs on this thread. `page` is written before `done` is set and read after
       // join(), so it needs no lock.
       std::thread tab([&] {
         page = pageFromBrowser(opened[1]);
         done = true;
       });
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return done && Stories::synced(t.a) && t.a.svc->json()["busy"].is_null(); }));
       tab.join();
       EXPECT_NE(page.find("Signed in."), std::string::npos) << page;
       EXPECT_EQ(t.a.svc->session()->uid, "uid-google");
       const auto lines = t.a.lines();
       auto out = std::find(lines.begin(), lines.end(), "Đã đăng xuất");
       auto in = std::find(lines.begin(), lines.end(), "Đã đăng nhập: player@example.com");
       ASSERT_NE(out, lines.end()) << "the account signed in before is signed out, in so many words";
       ASSERT_NE(in, lines.end());
     }},
    {"ARejectedTokenIsRenewedOnceAndARefusedRenewalSignsOut",
     [](Stories& t) {
       t.a.build(false);
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       // Counted after a first sync, so that a renewal made by that sync is not put down to the
       // rejected token.
       const auto renewals = t.cloud->requestsTo("/v1/token").size();
       t.cloud->revoke("u1");
       awaitMain(t.a.main, t.a.svc->pull());
       EXPECT_EQ(t.a.svc->json()["error"], nullptr);
       // Exactly one more: neither giving up without a renewal nor asking again and again would
       // pass.
       EXPECT_EQ(t.cloud->requestsTo("/v1/token").size(), renewals + 1);
       // The account is deleted on another computer.
       t.b.build(false);
       // A still holds a session for an account that is now gone. Its next pull cannot renew the
       // token, and that, unlike the mere rejection above, ends the session.
       ASSERT_EQ(awaitMain(t.b.main, t.b.svc->deleteAccount()), Json({{"ok", true}}));
       awaitMain(t.a.main, t.a.svc->pull());
       EXPECT_FALSE(t.a.svc->signedIn());
       const std::string why = t.a.svc->json()["error"].get<std::string>();
       EXPECT_NE(why.find("đã đăng xuất"), std::string::npos) << why;
       EXPECT_TRUE(t.a.hasLine(why));
     }},
    {"AFailedSettingsPushShowsAndIsSentAgain",
     [](Stories& t) {
       t.a.build(false);
       // The reply is a 200 with an empty object: a success by its status, but without the result
       // a commit should bring, so it must be treated as a failed push.
       t.cloud->rules(Json::array({{{"match", {{"path", ":commit"}, {"body", "config/main"}}},
                                    {"status", 200},
                                    {"body", Json::object()}}}));
       t.a.core->setParams({{"breathCC", 9}}, "ui");
       t.a.runFor(2s);
       EXPECT_EQ(t.a.svc->json()["error"], "câu trả lời không hợp lệ");
       t.cloud->rules(Json::array());
       // The rules are cleared and no setting is changed again, so the 9 can reach the account
       // only if the failed push was remembered.
       awaitMain(t.a.main, t.a.svc->pull());
       EXPECT_EQ(t.config("u1")["device"]["breathCC"], 9.0);
     }},
    {"ADamagedFileIsKeptAsideBeforeAPullReplacesIt",
     [](Stories& t) {
       t.a.build(false);
       t.a.core->styles().put(userStyle("named"));
       ASSERT_TRUE(pumpUntil(t.a.main, [&] { return !t.remote("named").is_null(); }));
       // Unlike "My Renamed.json" in the earlier story, this file is named after its id, so the
       // pull writes to this very path and has to move the damaged bytes away first.
       const auto file = Stories::styleFile(t.a, "named.json");
       Stories::cut(file);
       const std::string damaged = *readFile(file);
       t.a.core->styles().reload();
       ::testing::internal::CaptureStdout();
       awaitMain(t.a.main, t.a.svc->syncAll(false));
       ::testing::internal::GetCapturedStdout();
       EXPECT_TRUE(t.a.core->styles().get("named"));
       const auto aside = Stories::keptAside(file);
       ASSERT_TRUE(aside);
       EXPECT_EQ(readFile(*aside), damaged);
       EXPECT_FALSE(t.remote("named").is_null());
     }},
};

class KeepsStylesTest : public ::testing::TestWithParam<Story> {};

TEST_P(KeepsStylesTest, Story) {
  Stories t;
  // A failed ASSERT inside a story returns from its lambda alone, so both finish() calls below
  // still run. They also run for a `b` that the story never built.
  GetParam().run(t);
  t.a.finish();
  t.b.finish();
}

// The generator puts the story's name in place of the running index at the end of each test's
// name.
INSTANTIATE_TEST_SUITE_P(Account, KeepsStylesTest, ::testing::ValuesIn(kStories),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ondrel
