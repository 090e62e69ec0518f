/*
 * Sends requests through AccountRest over real HTTP to a fake cloud and checks both what goes out
 * and how replies come back. Each test sets the rules the cloud answers by, runs a task to its end
 * on the main queue with awaitMain(), then looks at the result, the error or the cloud's request
 * log. A refusal surfaces as an AccountError with the HTTP status, a broken time or size limit as
 * a TransportError.
 */
#include <gtest/gtest.h>

#include "account/account_error.h"
#include "account/account_rest.h"
#include "await_main.h"
#include "support/fake_cloud.h"

namespace ondrel {
namespace {

using testing::awaitMain;
using testing::FakeCloud;

class AccountRestTest : public ::testing::Test {
 protected:
  FakeCloud cloud;
  ManualMainQueue main;
  WorkerThreads workers;
  AccountRest rest{std::make_shared<CurlHttpClient>(), main, workers};

  std::string url(const std::string& path) { return cloud.base() + path; }

  // The error text and status of a request that must fail.
  std::pair<std::string, int> refusal(Task<Json> t) {
    try {
      awaitMain(main, std::move(t));
    } catch (const AccountError& e) {
      return {e.what(), e.status()};
    }
    // ADD_FAILURE and not FAIL, because FAIL returns without a value and so cannot be used in a
    // function that returns one.
    ADD_FAILURE() << "the request succeeded";
    return {};
  }
};

TEST_F(AccountRestTest, EmptyAndOddSuccessBodiesGiveAnEmptyMap) {
  cloud.rules(Json::array({{{"match", {{"path", "/v1/empty"}}}, {"status", 204}},
                           {{"match", {{"path", "/v1/html"}}}, {"status", 200}, {"body", "<html>ok</html>"}}}));
  // A caller can look up members in the result without first asking whether there was a body or
  // whether it was JSON.
  EXPECT_EQ(awaitMain(main, rest.call("DELETE", url("/v1/empty"), std::nullopt, "t")), Json::object());
  EXPECT_EQ(awaitMain(main, rest.call("GET", url("/v1/html"), std::nullopt, std::nullopt)), Json::object());
}

TEST_F(AccountRestTest, RefusalsCarryTheStatusAndTheServicesMessage) {
  struct Case {
    int status;
    Json body;  // a string is sent as it stands
    const char* text;
  } cases[] = {
      {400, {{"error", {{"code", 400}, {"message", "INVALID_ARGUMENT"}}}}, "HTTP 400 INVALID_ARGUMENT"},
      {401, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}}, "HTTP 401 invalid_grant"},
      {403, {{"error", {{"code", 403}}}}, "HTTP 403"},
      {500, "<html><body>Internal error</body></html>", "HTTP 500"},
      {404, {{"error_description", "gone\t "}}, "HTTP 404 gone"},
  };
  // The rows differ in where the message sits: in error.message, in error as a plain string, which
  // wins over error_description, or in error_description alone, trimmed of its trailing blanks.
  // With none of these the text is just the status.
  for (const auto& c : cases) {
    cloud.rules(Json::array({{{"match", {{"path", "/v1/x"}}}, {"status", c.status}, {"body", c.body}}}));
    auto [text, status] = refusal(rest.get(url("/v1/x"), "t"));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(status, c.status);
  }
}

TEST_F(AccountRestTest, RedirectsAreRefusedAndNeverFollowed) {
  cloud.rules(Json::array({{{"match", {{"path", "/v1/moved"}}},
                            {"status", 302},
                            {"headers", {{"Location", url("/v1/elsewhere")}}}}}));
  auto [text, status] = refusal(rest.get(url("/v1/moved"), "secret-token"));
  EXPECT_EQ(status, 302);
  EXPECT_EQ(text, "HTTP 302");
  // Following the redirect could have carried the bearer token to whatever address the reply
  // named.
  EXPECT_TRUE(cloud.requestsTo("/v1/elsewhere").empty());
}

TEST_F(AccountRestTest, FormsAndJsonBodiesAreFramedAsTheServicesExpect) {
  cloud.rules(Json::array({{{"match", {{"path", "/v1/echo"}}}, {"status", 200}, {"body", Json::object()}}}));
  awaitMain(main, rest.form(url("/v1/echo"), {{"a", "x y&z"}, {"b", "-._~AZaz09"}, {"c", "ố="}}));
  awaitMain(main, rest.call("POST", url("/v1/echo"), Json{{"idToken", "T"}}, std::nullopt));
  awaitMain(main, rest.get(url("/v1/echo"), "T2"));
  auto log = cloud.requestsTo("/v1/echo");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["contentType"], "application/x-www-form-urlencoded");
  // A space becomes %20 and not a plus sign, and "ố" becomes its three UTF-8 bytes, %E1%BB%91.
  EXPECT_EQ(log[0]["body"], "a=x%20y%26z&b=-._~AZaz09&c=%E1%BB%91%3D");
  EXPECT_EQ(log[0]["authorization"], nullptr);
  EXPECT_EQ(log[1]["contentType"], "application/json");
  EXPECT_EQ(log[1]["body"], R"({"idToken":"T"})");
  EXPECT_EQ(log[1]["authorization"], nullptr);
  EXPECT_EQ(log[2]["method"], "GET");
  EXPECT_EQ(log[2]["authorization"], "Bearer T2");
  EXPECT_EQ(log[2]["body"], "");
}

TEST_F(AccountRestTest, TheWholeRequestLimitHoldsWhateverTheRequestAsks) {
  rest.limit = std::chrono::seconds(1);
  cloud.rules(Json::array({{{"match", {{"path", "/v1/slow"}}}, {"delay", 3}, {"status", 200}, {"body", Json::object()}}}));
  HttpRequest r;
  r.url = url("/v1/slow");
  // The reply comes after 3 seconds: within these 60, but beyond the limit of 1, so the throw
  // shows that the limit wins.
  r.timeout = std::chrono::seconds(60);
  EXPECT_THROW(awaitMain(main, rest.send(r)), TransportError);
}

TEST_F(AccountRestTest, OversizedRepliesAndBadAddressesFail) {
  rest.maxReplyBytes = 1000;
  cloud.rules(Json::array({{{"match", {{"path", "/v1/big"}}}, {"status", 200}, {"body", std::string(5000, 'x')}}}));
  EXPECT_THROW(awaitMain(main, rest.get(url("/v1/big"), "t")), TransportError);
  for (const char* bad : {"not a url", "", "file:///etc/passwd"}) {
    auto [text, status] = refusal(rest.get(bad, "t"));
    EXPECT_EQ(text, BAD_ADDRESS);
    // Status 0 means that no HTTP reply was involved.
    EXPECT_EQ(status, 0);
  }
  EXPECT_TRUE(cloud.log().empty() || cloud.requestsTo("/v1/big").size() == cloud.log().size());
}

}  // namespace
}  // namespace ondrel
