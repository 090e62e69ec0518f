/*
 * Checks signing in, token storage and token refresh by running an account service against a fake
 * cloud, a test keyring and a main-thread queue that the tests pump by hand. Sessions go in
 * through save(), and results are read from json(), session(), the private file, the keyring and
 * the requests the cloud recorded. Expiry and sync stamps follow the fixture's `now`, while timers
 * follow the queue's advance(), so the two clocks move separately. After a save(),
 * flushCredentials() must run before the file or the keyring is inspected.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "account/account_error.h"
#include "account_fixture.h"
#include "base64url.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::awaitMain;
using testing::b64url;
using testing::FakeCloud;
using testing::pumpUntil;

// Runs the task to its end on the main queue and turns a thrown error into its text. A task that
// succeeds gives the fixed text "(no error)" instead of its token, so a comparison with an
// expected message fails readably.
std::string errorOf(ManualMainQueue& main, Task<std::string> t) {
  try {
    awaitMain(main, std::move(t));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class AccountServiceTest : public ::testing::Test, protected testing::AccountFixture {};

TEST_F(AccountServiceTest, StatusDocumentOfAFreshService) {
  EXPECT_EQ(service()->json(), Json::parse(R"({"configured":false,"project":null,"signed_in":false,"busy":null,
      "error":null,"last_sync":null,"remote_prefs":{}})"));

  // A key and a project are not enough to count as configured, yet the project is already shown.
  // Adding the client ID below is the single change that turns the flag on.
  FirebaseConfig config;
  config.apiKey = "k";
  config.projectID = "p1";
  Json doc = service(config)->json();
  EXPECT_EQ(doc["configured"], false) << "no CLIENT_ID";
  EXPECT_EQ(doc["project"], "p1");
  config.clientID = "c";
  EXPECT_EQ(service(config)->json()["configured"], true);
}

TEST_F(AccountServiceTest, UserFieldsAndProviderFallbacks) {
  FirebaseConfig config;
  config.apiKey = "k";
  config.projectID = "p1";
  config.googleProviderID = "google.example";
  // Shaped like a JWT: three parts split by dots, of which just the middle one is decodable. The
  // provider is therefore read without the header or the signature being valid.
  const std::string claimed = "h." + b64url(R"({"firebase":{"sign_in_provider":"apple.com"}})") + ".s";
  // The order of preference is the session's own provider, then the token's sign_in_provider
  // claim, then the configured Google provider. The third row has the number 3 as its claim: a
  // claim that is no text is passed over, so "google.example" is shown.
  struct Case {
    std::optional<std::string> provider;
    std::optional<std::string> idToken;
    const char* shown;
  } cases[] = {
      {"own.example", claimed, "own.example"},
      {std::nullopt, claimed, "apple.com"},
      {std::nullopt, "h." + b64url(R"({"firebase":{"sign_in_provider":3}})") + ".s", "google.example"},
      {std::nullopt, std::nullopt, "google.example"},
  };
  for (const auto& c : cases) {
    auto svc = service(config);
    Session s = session("u1");
    s.provider = c.provider;
    s.idToken = c.idToken;
    s.expires = now - 1h;  // expired: still signed in
    svc->save(s);
    Json doc = svc->json();
    EXPECT_EQ(doc["signed_in"], true);
    // Profile fields the session lacks appear as empty strings, not as null.
    EXPECT_EQ(doc["user"], Json({{"uid", "u1"}, {"email", ""}, {"name", ""}, {"photo", ""}, {"provider", c.shown}}));
  }
}

TEST_F(AccountServiceTest, StartWithoutASessionStartsNothing) {
  auto svc = service();
  svc->start();
  // Nothing is queued, neither a first sync nor the repeating timer.
  EXPECT_EQ(main.waiting(), 0u);
}

TEST_F(AccountServiceTest, TheTimerPullsEvery45SecondsWhileSignedIn) {
  FakeCloud cloud;
  auto svc = service(configOf(cloud));
  svc->save(session("u1"));
  svc->start();
  main.runPending();
  // The start-up sync (with nothing to sync here) finishes at once; the
  // timer's pulls then stamp later times.
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["busy"].is_null(); }));
  EXPECT_EQ(svc->json()["last_sync"], "2027-01-15T08:00:00Z");
  // Moving `now` fires nothing; it only makes the next stamp recognizable. 44 s and then 1 s
  // complete the 45 s period, and the stamp reads 09:00:00 rather than 09:00:45 because advance()
  // leaves `now` alone.
  now += 1h;
  main.advance(44s);
  EXPECT_EQ(svc->json()["last_sync"], "2027-01-15T08:00:00Z");
  main.advance(1s);
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["last_sync"] != "2027-01-15T08:00:00Z"; }));
  EXPECT_EQ(svc->json()["last_sync"], "2027-01-15T09:00:00Z");
  // Stopping takes the waiting timer out of the queue, which would otherwise still hold the next
  // pull.
  svc->stopTimer();
  EXPECT_EQ(main.waiting(), 0u);
}

TEST_F(AccountServiceTest, SavedSessionsKeepTokensOutOfThePrivateFile) {
  Session s = session("u1", "refresh-secret");
  s.email = "a@b.c";
  s.idToken = "id-secret";
  s.expires = now + 1h;
  {
    // This service ends with the scope, after its writes are flushed, so the one created below can
    // get the session only from the file and the keyring.
    auto svc = service();
    svc->save(s);
    svc->flushCredentials();
  }
  std::string text = readFile(file()).value_or("");
  // Both tokens contain "secret", so one search covers the two of them.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = service();
  EXPECT_EQ(again->session(), s) << "a new service on the same file is signed in with the same tokens";

  // Another user's sign-in leaves no live refresh token of the first behind.
  again->save(session("u2", "refresh-2"));
  again->flushCredentials();
  StoredTokens found;
  // Keyring items are kept by user id, so saving u2 does not overwrite u1's item; it has to be
  // removed separately.
  EXPECT_EQ(keyring->lookup("u1", found), LookupResult::missing);
  EXPECT_EQ(keyring->lookup("u2", found), LookupResult::found);

  again->save(std::nullopt);
  again->flushCredentials();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(keyring->lookup("u2", found), LookupResult::missing);
  EXPECT_FALSE(service()->signedIn());
}

TEST_F(AccountServiceTest, AnOlderFileWithTokensIsReadAndRewrittenWithoutThem) {
  dir.write("account.json", R"({"uid":"u1","email":"a@b.c","refreshToken":"R-old","idToken":"I-old","expires":1.0})");
  auto svc = service();
  ASSERT_TRUE(svc->signedIn());
  EXPECT_EQ(svc->session()->refreshToken, "R-old");
  // No save() is called here. Opening the service is enough to set off the move of the tokens into
  // the keyring, and the flush waits for it.
  svc->flushCredentials();
  EXPECT_EQ(readFile(file()).value_or("").find("-old"), std::string::npos);
  StoredTokens found;
  ASSERT_EQ(keyring->lookup("u1", found), LookupResult::found);
  EXPECT_EQ(found, (StoredTokens{"R-old", "I-old"}));
}

TEST_F(AccountServiceTest, WithoutTokensOrWithASlowKeyringTheServiceStartsSignedOut) {
  dir.write("account.json", R"({"uid":"u1"})");
  EXPECT_FALSE(service()->signedIn()) << "no item in the store";

  // A keyring that does not answer in time: signed out, nothing deleted.
  keyring->store("u1", {"R", std::nullopt});
  // The store cannot open until the gate is set, so the 100 ms lookup limit passes first and the
  // constructor returns signed out. get_future() may be called once per promise, so these
  // dependencies serve a single opening of the store.
  auto gate = std::make_shared<std::promise<void>>();
  auto d = deps();
  d.lookupLimit = 100ms;
  d.openStore = [gate, inner = keyring]() -> std::unique_ptr<CredentialStore> {
    gate->get_future().wait();
    return std::make_unique<testing::StoreHandle>(inner);
  };
  {
    AccountService slow(std::nullopt, file(), d);
    EXPECT_FALSE(slow.signedIn());
    // Set while the service still exists, so that a lookup waiting in openStore can end before or
    // during its destruction.
    gate->set_value();
  }
  EXPECT_TRUE(std::filesystem::exists(file()));
  EXPECT_TRUE(service()->signedIn());
}

TEST_F(AccountServiceTest, RefreshTimingAndTokens) {
  FakeCloud cloud;
  // The new expiry lies 120 s before the end of the token's life: 3600 - 120 = 3480 and 600 - 120
  // = 480. A missing, unreadable or non-text `expires_in` counts as 3600, which is why the number
  // 600 gives 3480. The refresh token changes only when the reply brings one.
  struct Case {
    Json reply;  // members besides id_token
    std::chrono::seconds expiresAfter;
    const char* refreshAfter;
  } cases[] = {
      {{{"expires_in", "3600"}}, 3480s, "R1"},
      {Json::object(), 3480s, "R1"},
      {{{"expires_in", "soon"}}, 3480s, "R1"},
      {{{"expires_in", 600}}, 3480s, "R1"},
      {{{"expires_in", "600"}, {"refresh_token", "R2"}}, 480s, "R2"},
  };
  for (const auto& c : cases) {
    Json reply = c.reply;
    reply["id_token"] = "fresh";
    cloud.rules(Json::array({{{"match", {{"path", "/v1/token"}}}, {"status", 200}, {"body", reply}}}));
    auto svc = service(configOf(cloud));
    Session s = session("u1");
    s.idToken = "old";
    s.expires = now;  // exactly now counts as expired
    svc->save(s);
    EXPECT_EQ(awaitMain(main, svc->idToken()), "fresh") << reply.dump();
    auto after = svc->session();
    EXPECT_EQ(after->expires, now + c.expiresAfter) << reply.dump();
    EXPECT_EQ(after->refreshToken, c.refreshAfter);
    // Still valid: no further request.
    EXPECT_EQ(awaitMain(main, svc->idToken()), "fresh");
  }
  auto sent = cloud.requestsTo("/v1/token");
  // Ten calls to idToken() made five requests, one for each row: the second call of a turn was
  // answered from the session.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0]["body"], "grant_type=refresh_token&refresh_token=R1");
  EXPECT_EQ(sent[0]["query"], "key=test-api-key");
}

TEST_F(AccountServiceTest, RefreshFailures) {
  // The session is checked before the configuration: with neither present, the error is about the
  // session.
  EXPECT_EQ(errorOf(main, service()->idToken()), NOT_SIGNED_IN);
  {
    auto svc = service();
    svc->save(session("u1"));
    EXPECT_EQ(errorOf(main, svc->idToken()), NO_FIREBASE_CONFIG);
  }
  FakeCloud cloud;
  auto svc = service(configOf(cloud));
  svc->save(session("u1", "unknown-refresh"));
  // A 200 reply without an id_token is reported as an expired session, although the stored session
  // is kept.
  cloud.rules(Json::array({{{"match", {{"path", "/v1/token"}}}, {"status", 200}, {"body", {{"expires_in", "3600"}}}}}));
  EXPECT_EQ(errorOf(main, svc->idToken()), SESSION_EXPIRED);
  EXPECT_TRUE(svc->signedIn()) << "a garbled reply leaves the session as it was";
  EXPECT_EQ(svc->session()->refreshToken, "unknown-refresh");
  cloud.rules(Json::array({{{"match", {{"path", "/v1/token"}}}, {"status", 503}}}));
  EXPECT_EQ(errorOf(main, svc->idToken()), "HTTP 503");
  EXPECT_TRUE(svc->signedIn()) << "so does a service that cannot answer";
  cloud.rules(Json::array({{{"match", {{"path", "/v1/token"}}},
                            {"status", 400},
                            {"body", {{"error", {{"message", "API key not valid."}}}}}}}));
  EXPECT_EQ(errorOf(main, svc->idToken()), "HTTP 400 API key not valid.");
  EXPECT_TRUE(svc->signedIn()) << "and a refusal that is not about the session";

  // The identity service refuses the session itself: signed out, with a line.
  cloud.rules(Json::array());
  const std::string refused = errorOf(main, svc->idToken());
  EXPECT_TRUE(refused.starts_with("Tài khoản không nhận phiên đăng nhập này nữa")) << refused;
  EXPECT_FALSE(svc->signedIn());
  EXPECT_EQ(svc->json()["error"], refused);
  const Json entries = log.since(0)["entries"];
  // Guards the index below, since size() - 2 would wrap round on a shorter list. The reason is
  // logged before the sign-out line.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2]["what"], refused);
  EXPECT_EQ(entries.back()["what"], "Đã đăng xuất");
}

TEST_F(AccountServiceTest, ConcurrentCallersShareOneRefresh) {
  FakeCloud cloud;
  cloud.seed({{"users", {{"R1", "u1"}}}});
  // The delay keeps the first refresh under way while the other nine callers arrive.
  cloud.rules(Json::array({{{"match", {{"path", "/v1/token"}}}, {"delay", 0.3}}}));
  auto svc = service(configOf(cloud));
  svc->save(session("u1"));
  std::vector<std::string> tokens(10);
  int finished = 0;
  for (auto& t : tokens) {
    // Everything is passed as a parameter because parameters are kept in the coroutine frame,
    // whereas captures would die with this lambda at the end of the loop turn. The two references
    // point at locals that outlive the pumping below.
    auto keep = [](std::shared_ptr<AccountService> s, std::string& out, int& done) -> Task<void> {
      auto token = s->idToken();
      out = co_await token;
      ++done;
    };
    startDetached(keep(svc, t, finished));
  }
  ASSERT_TRUE(pumpUntil(main, [&] { return finished == 10; }));
  EXPECT_EQ(cloud.requestsTo("/v1/token").size(), 1u);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
  EXPECT_EQ(svc->session()->idToken, tokens[0]);
}

TEST_F(AccountServiceTest, ASignOutDuringARefreshStaysSignedOut) {
  FakeCloud cloud;
  cloud.seed({{"users", {{"R1", "u1"}}}});
  // Half a second leaves room for the sign-out below to happen before the reply arrives.
  cloud.rules(Json::array({{{"match", {{"path", "/v1/token"}}}, {"delay", 0.5}}}));
  auto svc = service(configOf(cloud));
  svc->save(session("u1"));
  std::string error;
  bool finished = false;
  startDetached(
      [](std::shared_ptr<AccountService> s) -> Task<void> {
        auto token = s->idToken();
        co_await token;
      }(svc),
      [&](std::exception_ptr e) {
        try {
          if (e) std::rethrow_exception(e);
        } catch (const std::exception& x) {
          error = x.what();
        }
        finished = true;
      });
  // A connection thread signs out while the refresh is on its way.
  std::thread([svc] { svc->save(std::nullopt); }).join();
  ASSERT_TRUE(pumpUntil(main, [&] { return finished; }));
  // The late reply finds no session to renew, so the caller gets an error instead of a token, and
  // neither the file nor the keyring item is written back.
  EXPECT_EQ(error, NOT_SIGNED_IN);
  EXPECT_FALSE(svc->signedIn());
  svc->flushCredentials();
  EXPECT_FALSE(std::filesystem::exists(file()));
  StoredTokens found;
  EXPECT_EQ(keyring->lookup("u1", found), LookupResult::missing);
}

}  // namespace
}  // namespace ondrel
