// Google sign-in through a browser that returns to the loopback listener.
// The test plays the browser: it fetches the authorization address from the
// fake Google endpoints and follows the redirect to the listener, or sends
// its own requests there (a stray program, a callback without a code).

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "account/account_error.h"
#include "account/pkce.h"
#include "account_fixture.h"
#include "support/http_client.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::pumpUntil;
using testing::valueOf;

// Runs sign-in attempts against a real loopback listener while the test thread steps the main
// queue. signIn() only starts an attempt; pumping the queue lets it hand an address to the
// openBrowser hook, which records it and, when follow is set, browses to it from another thread.
// Tests that play the browser themselves read the port and state out of that address and send
// their own callbacks. An attempt is over once busy in the service's JSON is null again, and error
// then tells how it ended.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

int portOf(const std::string& redirect) {
  return std::stoi(redirect.substr(std::string("http://127.0.0.1:").size()));
}

// A GET as a browser does it, following redirects; the final status (and
// the final page's text in `page`).
long browse(const std::string& url, std::string* page = nullptr) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for timeouts, which matters because this runs on a tab's
  // thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  std::string text;
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &text);
  // The plus sign turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs. Returning less than s * n would make curl abort the transfer.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t s, size_t n, void* into) {
    static_cast<std::string*>(into)->append(data, s * n);
    return s * n;
  });
  long status = 0;
  // A transfer that fails leaves the status at 0. An HTTP error status is not a failed transfer
  // and is returned as it came.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (page) *page = std::move(text);
  return status;
}

// Sends one request line to the listener; the reply's status.
int knock(int port, const std::string& target) {
  // Blocks the calling thread, so the main queue stands still meanwhile. Use it for requests the
  // listener can answer alone, and callBack for those whose page waits on the sign-in.
  return testing::roundTrip(static_cast<std::uint16_t>(port),
                            testing::requestText("GET", target, static_cast<std::uint16_t>(port)))
      .status;
}

class GoogleSignInTest : public ::testing::Test, protected testing::AccountFixture {
 protected:
  // The callback's page waits for the sign-in's outcome, which the main
  // queue decides: the request goes from a thread of its own meanwhile.
  testing::HttpReply callBack(int port, const std::string& target) {
    // Written by the tab's thread and read only after join(), so it needs no lock.
    testing::HttpReply reply;
    std::atomic<bool> done{false};
    std::thread tab([&] {
      try {
        reply = testing::roundTrip(static_cast<std::uint16_t>(port),
                                   testing::requestText("GET", target, static_cast<std::uint16_t>(port)));
      } catch (const std::exception&) {
      }
      // Set after a failed request too, so the pumping below ends in either case. An exception
      // that left the thread would end the whole program, hence the catch.
      done = true;
    });
    // A timeout is recorded without leaving the function, because the thread must still be joined:
    // destroying a joinable std::thread terminates the program.
    EXPECT_TRUE(pumpUntil(main, [&] { return done.load(); }));
    tab.join();
    return reply;
  }

  FakeCloud cloud;
  // Guards what the browser hook and the tabs' threads share with the test: opened, finalStatus
  // and finalPage.
  std::mutex lock;
  std::vector<std::string> opened;  // addresses handed to the browser
  // This flag, strayFirst and launches are read when the browser hook runs, so a test may set them
  // after make() but before signIn().
  bool follow = false;              // the browser goes to the address
  bool strayFirst = false;          // a wrong-state request reaches the listener first
  bool launches = true;
  // Copied into the configuration by make(), so it has to be set before that call.
  std::string secret;               // the configuration's client secret
  long finalStatus = 0;
  std::string finalPage;
  std::vector<std::thread> tabs;

  // The tabs use the lock and the final page, so they must end before those members are destroyed.
  ~GoogleSignInTest() override {
    for (auto& t : tabs) t.join();
  }

  std::shared_ptr<AccountService> make(std::chrono::milliseconds limit = 30s, bool headless = false,
                                       bool clientID = true) {
    auto d = deps();
    d.headless = headless;
    d.signInLimit = limit;
    d.openBrowser = [this](const std::string& url, std::string& why) {
      std::lock_guard<std::mutex> g(lock);
      if (!launches) {
        why = "no browser";
        return false;
      }
      opened.push_back(url);
      if (follow) {
        // Browsing gets its own thread because the final page waits for an outcome that the main
        // queue decides.
        tabs.emplace_back([this, url] {
          const std::string redirect = valueOf(url, "redirect_uri");
          if (strayFirst) knock(portOf(redirect), "/oauthredirect?state=wrong&code=stolen");
          std::string page;
          const long status = browse(url, &page);
          // Taken only after the requests are done. Holding the lock during them would block
          // lastOpened(), and with it the test thread that has to step the queue.
          std::lock_guard<std::mutex> g2(lock);
          finalStatus = status;
          finalPage = page;
        });
      }
      return true;
    };
    auto config = configOf(cloud, clientID);
    config.clientSecret = secret;
    svc = std::make_shared<AccountService>(config, file(), d);
    return svc;
  }
  std::string lastOpened() {
    std::lock_guard<std::mutex> g(lock);
    return opened.empty() ? "" : opened.back();
  }
  // Runs the main queue until the browser was handed an address.
  std::string started() {
    EXPECT_TRUE(pumpUntil(main, [&] { return !lastOpened().empty(); }));
    return lastOpened();
  }
  void TearDown() override {
    if (svc) {
      svc->stopTimer();
      svc->flushCredentials();
    }
  }

  std::shared_ptr<AccountService> svc;
};

TEST(PkceTest, RandomTextAndTheProofKey) {
  EXPECT_EQ(AccountService::random(0), "");
  const std::string r = AccountService::random(64);
  EXPECT_EQ(r.size(), 64u);
  EXPECT_EQ(r.find_first_not_of(ALPHABET), std::string::npos);
  EXPECT_NE(AccountService::random(24), AccountService::random(24));

  // The first three bytes split into the six-bit values 62, 63, 62, 63, which are "-_-_" in the
  // URL alphabet where plain base64 has "+/+/". The last byte, 0x01, gives 0 and 16, "AQ", with no
  // "=" padding after it.
  const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x01};
  EXPECT_EQ(base64URL(bytes), "-_-_AQ");
  EXPECT_EQ(base64URL(std::span<const unsigned char>()), "");
  // RFC 7636, appendix B.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST_F(GoogleSignInTest, RefusalsBeforeAnythingStarts) {
  make(30s, false, false);
  EXPECT_EQ(svc->signIn(),
            Json({{"ok", false},
                  {"error", "Đăng nhập Google chưa bật trong Firebase (Authentication › Sign-in method › Google)."}}));
  EXPECT_EQ(svc->json()["busy"], nullptr);

  make(30s, true);
  EXPECT_EQ(svc->signIn(), Json({{"ok", false}, {"error", "không có cửa sổ để đăng nhập"}}));
  EXPECT_EQ(svc->json()["busy"], nullptr);

  make();
  launches = false;
  // A browser that does not open is found out only after signIn() has answered "pending", so the
  // failure shows in the JSON's error and not in the return value. The hook's own reason is not
  // the text reported.
  EXPECT_EQ(svc->signIn(), Json({{"ok", true}, {"pending", true}}));
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["busy"] == nullptr; }));
  EXPECT_EQ(svc->json()["error"], "Không mở được cửa sổ đăng nhập");
}

TEST_F(GoogleSignInTest, TheAddressAndTheListenersAnswers) {
  make();
  ASSERT_EQ(svc->signIn(), Json({{"ok", true}, {"pending", true}}));
  EXPECT_EQ(svc->json()["busy"], "signin");
  const std::string url = started();
  const auto items = queryItems(url);
  std::vector<std::string> names;
  for (const auto& [n, v] : items) names.push_back(n);
  // Compared as a list, so the order of the parameters is fixed as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                             "code_challenge_method", "state", "prompt"}));
  EXPECT_TRUE(url.starts_with(cloud.base() + "/o/oauth2/v2/auth?client_id=client-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_NE(url.find("&response_type=code&scope=openid%20email%20profile&code_challenge="), std::string::npos);
  EXPECT_NE(url.find("&code_challenge_method=S256&state="), std::string::npos);
  EXPECT_TRUE(url.ends_with("&prompt=select_account"));
  const std::string state = valueOf(url, "state"), challenge = valueOf(url, "code_challenge");
  EXPECT_EQ(state.size(), 24u);
  EXPECT_EQ(state.find_first_not_of(ALPHABET), std::string::npos);
  // A SHA-256 digest has 32 bytes, or 256 bits; at six bits a character that takes 43 characters
  // once the padding is dropped.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);
  const std::string redirect = valueOf(url, "redirect_uri");
  ASSERT_TRUE(redirect.ends_with("/oauthredirect"));
  const int port = portOf(redirect);

  // Strays are answered and change nothing.
  EXPECT_EQ(knock(port, "/other?state=" + state + "&code=c"), 404);
  // These three have the right path and a bad state: none at all, one with a character in front,
  // and one with the first character cut off. The state must therefore match as a whole, and even
  // an error parameter does not count without it.
  EXPECT_EQ(knock(port, "/oauthredirect?code=c"), 400);
  EXPECT_EQ(knock(port, "/oauthredirect?state=x" + state + "&error=access_denied"), 400);
  EXPECT_EQ(knock(port, "/oauthredirect?state=" + state.substr(1) + "&code=c"), 400);
  // No line end ever arrives, so the listener has to give up on size alone; 431 is the status for
  // header fields that are too large.
  EXPECT_EQ(testing::roundTrip(static_cast<std::uint16_t>(port), std::string(8192, 'a')).status, 431);
  // Runs whatever the strays may have queued, so that an effect on the attempt would show in the
  // two checks below.
  main.runPending();
  EXPECT_EQ(svc->json()["busy"], "signin");
  EXPECT_EQ(svc->json()["error"], nullptr);

  // The right state without a code: the page says it failed, and why.
  const auto noCode = callBack(port, "/oauthredirect?state=" + state);
  // The outcome is told in the page's text; the status stays 200 even when the sign-in failed.
  EXPECT_EQ(noCode.status, 200);
  EXPECT_NE(noCode.body.find("Sign-in failed"), std::string::npos) << noCode.body;
  EXPECT_NE(noCode.body.find("Google không trả về mã đăng nhập"), std::string::npos);
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["busy"] == nullptr; }));
  EXPECT_EQ(svc->json()["error"], "Google không trả về mã đăng nhập");
  EXPECT_THROW(knock(port, "/oauthredirect?state=" + state), std::runtime_error) << "the listener answers once";

  // The user refused.
  svc->signIn();
  const std::string second = started();
  ASSERT_NE(second, url);
  EXPECT_EQ(svc->json()["error"], nullptr) << "a new attempt clears the error";
  const auto denied = callBack(portOf(valueOf(second, "redirect_uri")),
                               "/oauthredirect?state=" + valueOf(second, "state") + "&error=access_denied");
  EXPECT_EQ(denied.status, 200);
  EXPECT_NE(denied.body.find("Sign-in cancelled"), std::string::npos) << denied.body;
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["busy"] == nullptr; }));
  EXPECT_EQ(svc->json()["error"], "access_denied");
  EXPECT_FALSE(svc->signedIn());
  // Neither attempt brought a code, so there was nothing to exchange.
  EXPECT_TRUE(cloud.requestsTo("/token").empty());
}

TEST_F(GoogleSignInTest, ACodeSignsInThenSyncsEvenAfterAStrayRequest) {
  // The fake's secret and the one given to the service must agree for the exchange to succeed.
  cloud.google({{"clientSecret", "desk-secret"}});
  secret = "desk-secret";
  make();
  follow = true;
  strayFirst = true;

  ASSERT_EQ(svc->signIn(), Json({{"ok", true}, {"pending", true}}));
  std::vector<std::pair<Json, bool>> seen;  // busy, signed in: each change
  ASSERT_TRUE(pumpUntil(main, [&] {
    const Json s = svc->json();
    std::pair<Json, bool> now{s["busy"], s["signed_in"].get<bool>()};
    // Records a state only when it differs from the last one. The two entries expected below mean
    // that busy clears and signed_in turns true together: a moment with neither, or with both,
    // would add a third.
    if (seen.empty() || seen.back() != now) seen.push_back(now);
    return s["last_sync"] != nullptr || s["error"] != nullptr;
  }));
  EXPECT_EQ(svc->json()["error"], nullptr);
  // Without a controller the first sync has nothing to send (the routes'
  // test sees it run).
  EXPECT_EQ(seen, (std::vector<std::pair<Json, bool>>{{"signin", false}, {nullptr, true}}));
  EXPECT_EQ(svc->json()["user"]["email"], "player@example.com");
  EXPECT_EQ(svc->session()->provider, "google.com");
  for (auto& t : tabs) t.join();
  // The destructor joins whatever is left here, and joining a thread twice throws.
  tabs.clear();
  EXPECT_EQ(finalStatus, 200) << "the browser tab got the closing page";
  EXPECT_NE(finalPage.find("Signed in."), std::string::npos) << finalPage;

  const Json token = cloud.requestsTo("/token");
  // One exchange only: the stray's code "stolen" was never sent to the token endpoint.
  ASSERT_EQ(token.size(), 1u);
  EXPECT_NE(token[0]["body"].get<std::string>().find("grant_type=authorization_code"), std::string::npos);
  const Json idp = cloud.requestsTo("accounts:signInWithIdp");
  ASSERT_EQ(idp.size(), 1u);
  EXPECT_EQ(Json::parse(idp[0]["body"].get<std::string>())["postBody"], "id_token=google-token-code-1&providerId=google.com");
}

TEST_F(GoogleSignInTest, AWrongSecretEndsWithTheTokenEndpointsRefusal) {
  cloud.google({{"clientSecret", "other"}});
  // The secret is left empty here, so it cannot match the "other" that the fake expects.
  make();
  follow = true;
  svc->signIn();
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["busy"] == nullptr; }));
  EXPECT_EQ(svc->json()["error"], "HTTP 400 invalid_client");
  EXPECT_FALSE(svc->signedIn());
  for (auto& t : tabs) t.join();
  tabs.clear();
  EXPECT_NE(finalPage.find("Sign-in failed"), std::string::npos) << "the page never says done: " << finalPage;
  EXPECT_NE(finalPage.find("HTTP 400 invalid_client"), std::string::npos);
}

TEST_F(GoogleSignInTest, TimingOutEndsLikeACancelAndANewAttemptClosesTheOld) {
  // The limit is short so that the test can wait it out, but the checks up to the "signin" one
  // have to finish within the second attempt's 400 ms.
  make(400ms);
  svc->signIn();
  const std::string first = started();
  svc->signIn();
  // started() would be content with the first address, so this waits for a different one.
  ASSERT_TRUE(pumpUntil(main, [&] { return lastOpened() != first; }));
  EXPECT_THROW(knock(portOf(valueOf(first, "redirect_uri")), "/oauthredirect?state=" + valueOf(first, "state")),
               std::runtime_error)
      << "the earlier listener is closed";
  // Closing the first attempt must not clear the busy state that now belongs to the second.
  EXPECT_EQ(svc->json()["busy"], "signin");
  ASSERT_TRUE(pumpUntil(main, [&] { return svc->json()["busy"] == nullptr; }));
  // A null error is what sets a timeout apart from a failed or refused sign-in, which leave a text
  // here.
  EXPECT_EQ(svc->json()["error"], nullptr);
  EXPECT_FALSE(svc->signedIn());
}

}  // namespace
}  // namespace ondrel
