// Sign in with Apple without a toolkit: a window maker that stands in for the
// WebKitGTK window hands back what a real one would capture, and the fake
// identity service answers the hand-over.

#include <gtest/gtest.h>

#include <sodium.h>

#include "account/account_error.h"
#include "account_fixture.h"

namespace ondrel {
namespace {

using testing::FakeCloud;
using testing::pumpUntil;
using testing::valueOf;

// Gives 64 lower-case hex digits for the 32-byte digest. The buffer has one place more for the
// terminating zero that sodium_bin2hex writes.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// A token whose claims carry an e-mail address.
std::string appleToken() {
  return "eyJhbGciOiJub25lIn0.eyJlbWFpbCI6InJlbGF5QGFwcGxlLmV4YW1wbGUifQ.sig";  // {"email":"relay@apple.example"}
}

// Records the calls instead of drawing anything, so a test can see whether the service closed it.
struct FakeWindow final : AppleSignInWindow {
  void show() override { shown = true; }
  void close() override { closed = true; }
  bool shown = false;
  bool closed = false;
};

class AppleSignInTest : public ::testing::Test, protected testing::AccountFixture {
 protected:
  FakeCloud cloud;
  std::shared_ptr<AccountService> svc;
  std::vector<AppleSignInRequest> requests;
  // The callback of the latest window, kept until answer() uses it.
  AppleDone done;

  // Builds a new service on each call, replacing the one before. With withMaker false it has no
  // way to make a window, which differs from headless: the first fails after the sign-in has
  // started, the second is refused at once.
  void make(bool headless = false, bool withMaker = true) {
    auto config = cloud.identity();
    config["APPLE_AUTHORIZE_URL"] = cloud.base() + "/auth/authorize";
    config["APPLE_REDIRECT_DOMAIN"] = ".firebaseapp.example";
    config["APPLE_SERVICES_ID"] = "org.ondrel.signin";
    auto d = deps();
    d.headless = headless;
    svc = std::make_shared<AccountService>(FirebaseConfig::load(dir.write("identity.json", config.dump())), file(), d);
    if (withMaker)
      svc->setAppleWindows([this](const AppleSignInRequest& r, AppleDone callback) {
        requests.push_back(r);
        // Kept instead of called, so the test decides when and how the window answers.
        done = std::move(callback);
        return std::make_shared<FakeWindow>();
      });
  }
  // Runs before the members and the base fixture are destroyed, so the timer is stopped and
  // credentials are flushed while the folder and the main queue still exist.
  void TearDown() override {
    if (svc) {
      svc->stopTimer();
      svc->flushCredentials();
    }
  }
  // Starts a sign-in and runs the main queue until the window is made.
  std::string open() {
    // The call returns before a window exists: the sign-in is pending and busy is set, and the
    // window is made later from the main queue.
    EXPECT_EQ(svc->signInApple(), Json({{"ok", true}, {"pending", true}}));
    EXPECT_EQ(svc->json()["busy"], "signin");
    // Counted before pumping, so a second open() waits for its own request and does not return the
    // address of the first.
    const auto before = requests.size();
    // A fatal ASSERT needs a function returning void, hence EXPECT in this one that returns the
    // address.
    EXPECT_TRUE(pumpUntil(main, [&] { return requests.size() > before; }));
    return requests.back().url;
  }
  void answer(std::optional<AppleFields> fields) {
    // `done` is already empty when the callback runs, so one window gets one answer through here.
    auto callback = std::exchange(done, nullptr);
    callback(std::move(fields));
  }
  // A failed ASSERT leaves just this function; the calling test goes on with its next line.
  void idle() { ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["busy"] == nullptr; })); }
};

TEST(AppleName, GivenThenFamilyTrimmed) {
  // A part that is not text, like the 7, is left out while the other part is kept. Blank parts
  // give no name at all rather than an empty one, and input of the wrong shape gives none without
  // throwing.
  const struct {
    std::optional<std::string> user, name;
  } rows[] = {
      {R"({"name":{"firstName":"Ann","lastName":"Lee"}})", "Ann Lee"},
      {R"({"name":{"firstName":"","lastName":"Lee"}})", "Lee"},
      {R"({"name":{"firstName":" Ann\t","lastName":7}})", "Ann"},
      {R"({"name":{"firstName":" ","lastName":""}})", std::nullopt},
      {R"({"name":"Ann"})", std::nullopt},
      {R"(["Ann"])", std::nullopt},
      {"not json", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(AccountService::appleName(row.user), row.name) << row.user.value_or("none");
}

TEST_F(AppleSignInTest, RefusalsAndAWindowThatCannotOpen) {
  // This service is made without the identity file that make() writes, so the missing
  // configuration is what stops it.
  svc = service();
  EXPECT_EQ(svc->signInApple(), Json({{"ok", false}, {"error", "thiếu cấu hình Firebase"}}));
  // Headless wins although a window maker is set, and the refusal must not leave busy set.
  make(true);
  EXPECT_EQ(svc->signInApple(), Json({{"ok", false}, {"error", "không có cửa sổ để đăng nhập"}}));
  EXPECT_EQ(svc->json()["busy"], nullptr);
  // Not headless but without a maker: the call is accepted, and the failure shows up in the state
  // once the main queue has run.
  make(false, false);
  EXPECT_EQ(svc->signInApple(), Json({{"ok", true}, {"pending", true}}));
  idle();
  EXPECT_EQ(svc->json()["error"], "Không mở được cửa sổ đăng nhập");
}

TEST_F(AppleSignInTest, TheAddressThenAPostedTokenSignsIn) {
  make();
  const std::string url = open();
  // The names are compared as a list, so their order in the address counts as well.
  std::vector<std::string> names;
  for (const auto& [n, v] : queryItems(url)) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "response_mode", "scope",
                                             "nonce", "state"}));
  EXPECT_EQ(valueOf(url, "client_id"), "org.ondrel.signin");
  EXPECT_EQ(valueOf(url, "redirect_uri"), "https://p1.firebaseapp.example/__/auth/handler");
  EXPECT_EQ(requests.back().redirect, "https://p1.firebaseapp.example/__/auth/handler");
  // Compared in the raw address because the encoding matters: the spaces have to be %20, which a
  // decoded value would not show.
  EXPECT_NE(url.find("&response_type=code%20id_token&response_mode=form_post&scope=name%20email&"), std::string::npos);
  // The address carries a hash, not the nonce itself. The end of the test compares it with what
  // the identity service received.
  const std::string hashed = valueOf(url, "nonce");
  EXPECT_EQ(hashed.size(), 64u);
  EXPECT_EQ(hashed.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The reply has an empty display name and no e-mail, so the name expected below has to come from
  // the `user` field and the address from the token's claims.
  cloud.rules(Json::array({{{"match", {{"path", "accounts:signInWithIdp"}}}, {"status", 200},
                            {"body", {{"localId", "a1"}, {"refreshToken", "RA"}, {"displayName", ""}}}}}));
  answer(AppleFields{{"state", valueOf(url, "state")},
                     {"id_token", appleToken()},
                     {"code", "unused"},
                     {"user", R"({"name":{"firstName":"Ann","lastName":"Lee"}})"}});
  // Waits for both conditions, so the checks run after the sign-in has finished and not merely
  // once a session exists.
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->signedIn() && svc->json()["busy"] == nullptr; }));
  const Session s = *svc->session();
  EXPECT_EQ(s.name, "Ann Lee");
  EXPECT_EQ(s.email, "relay@apple.example");
  EXPECT_EQ(s.provider, "apple.com");
  const Json sent = Json::parse(cloud.requestsTo("accounts:signInWithIdp").at(0)["body"].get<std::string>());
  const std::string body = sent["postBody"];
  const std::string prefix = "id_token=" + appleToken() + "&providerId=apple.com&nonce=";
  // Has to be fatal: the nonce is cut off after this prefix, which makes no sense on a body that
  // starts differently.
  ASSERT_TRUE(body.starts_with(prefix)) << body;
  const std::string nonce = body.substr(prefix.size());
  // The nonce sent here is the plain 32-character text, and hashing it must give the 64 digits
  // seen in the address.
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(sha256Hex(nonce), hashed) << "Apple got the hash of the nonce the identity service got";
}

TEST_F(AppleSignInTest, EndingsWithoutASignIn) {
  make();
  // Closing and cancelling are the user's choice and leave no error. An error other than
  // cancelling is shown with its code, and the last three rows share one message.
  const struct {
    const char* what;
    int fields;  // 0: window closed, 1: cancelled, 2: another error, 3: one character off, 4: no token, 5: empty
    Json error;
  } rows[] = {
      {"closed", 0, nullptr},
      {"cancelled", 1, nullptr},
      {"refused", 2, "Apple: invalid_request"},
      {"state off by one", 3, "Apple không trả về mã đăng nhập"},
      {"no token", 4, "Apple không trả về mã đăng nhập"},
      {"nothing", 5, "Apple không trả về mã đăng nhập"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // All rows use one service, so each also shows that the ending before it left a new sign-in
    // possible.
    const std::string state = valueOf(open(), "state");
    std::string off = state;
    // Changes the last character and keeps the length: an A becomes B, anything else becomes A, so
    // the result always differs from the real state.
    off.back() = off.back() == 'A' ? 'B' : 'A';
    switch (row.fields) {
      case 0: answer(std::nullopt); break;
      case 1: answer(AppleFields{{"error", "user_cancelled_authorize"}, {"state", state}}); break;
      // Carries no state, yet its error is still reported.
      case 2: answer(AppleFields{{"error", "invalid_request"}}); break;
      // The token is the one that signs in elsewhere, so the wrong state alone must cause the
      // refusal.
      case 3: answer(AppleFields{{"state", off}, {"id_token", appleToken()}}); break;
      case 4: answer(AppleFields{{"state", state}}); break;
      default: answer(AppleFields{}); break;
    }
    idle();
    EXPECT_EQ(svc->json()["error"], row.error);
  }
  EXPECT_FALSE(svc->signedIn());
  // Checked after all the rows: none of these endings may reach the identity service.
  EXPECT_TRUE(cloud.requestsTo("accounts:signInWithIdp").empty());
}

// One sign-in at a time: a new one closes the window left open, and that
// window's late answer changes nothing.
TEST_F(AppleSignInTest, ANewSignInClosesTheWindowLeftOpen) {
  make();
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<AppleDone> callbacks;
  // Replaces the maker from make(), which remembers just the latest callback; here the first
  // window and its callback are needed after the second is made.
  svc->setAppleWindows([&](const AppleSignInRequest& r, AppleDone callback) {
    requests.push_back(r);
    callbacks.push_back(std::move(callback));
    windows.push_back(std::make_shared<FakeWindow>());
    return windows.back();
  });
  const std::string first = open();
  const std::string second = open();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(windows[0]->closed);
  EXPECT_FALSE(windows[1]->closed);
  // The late answer has the first window's own state and a usable token, so it is ignored for
  // being stale and not for being malformed.
  callbacks[0](AppleFields{{"state", valueOf(first, "state")}, {"id_token", appleToken()}});
  // There is no change to wait for, so what is queued is run once before checking that nothing
  // happened.
  main.runPending();
  EXPECT_FALSE(svc->signedIn());
  EXPECT_EQ(svc->json()["busy"], "signin") << "the second sign-in is still waiting";
  EXPECT_TRUE(cloud.requestsTo("accounts:signInWithIdp").empty());
  // The second window's answer still signs in, so the late one did not use up or spoil the waiting
  // sign-in.
  callbacks[1](AppleFields{{"state", valueOf(second, "state")}, {"id_token", appleToken()}});
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->signedIn() && svc->json()["busy"] == nullptr; }));
}

}  // namespace
}  // namespace ondrel
