// The sign-in completion against the fake identity service, whose
// accounts:signInWithIdp reply each row sets: what is stored, what is sent
// back as the account's name, and the change-log lines.

#include <gtest/gtest.h>

#include <filesystem>

#include "account/account_error.h"
#include "account_fixture.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using testing::awaitMain;
using testing::FakeCloud;

// Drives finishFirebase against a fake cloud whose rules are set case by case, then compares the
// stored session, the requests the cloud recorded and the change log. finish() steps the main
// queue until the completion ends and turns a throw into text, so one comparison covers both
// success and failure. One service lives through a whole test, so the rows of a loop share its
// session and log: the refusals can demand an empty log at the end, while the naming rows count
// from where the previous row stopped.
constexpr const char* BODY = "id_token=T&providerId=google.com";

// The order of construction matters: the fixture base comes first, then cloud, then svc, whose
// initializer uses both of them.
class FinishSignInTest : public ::testing::Test, protected testing::AccountFixture {
 protected:
  FakeCloud cloud;
  std::shared_ptr<AccountService> svc = service(configOf(cloud));

  // Runs before any member or the fixture base is destroyed, so the queue, log and store that the
  // service was given still exist while it stops and flushes.
  void TearDown() override {
    svc->stopTimer();
    svc->flushCredentials();
  }

  // The identity service answers `reply` to the sign-in, and `updateStatus`
  // to a name update.
  void replies(const Json& reply, int updateStatus = 200) {
    // This rule has a fixed status of 200, so a case in which the sign-in itself is refused has to
    // set its own rules.
    Json rules = Json::array({{{"match", {{"path", "accounts:signInWithIdp"}}}, {"status", 200}, {"body", reply}}});
    // The update's body carries an error even with status 200. The naming rows still expect no
    // failure line, so it is the status that decides whether an update failed.
    rules.push_back({{"match", {{"path", "accounts:update"}}}, {"status", updateStatus},
                     {"body", {{"error", {{"message", "NOPE"}}}}}});
    cloud.rules(rules);
  }
  // Whatever the completion throws, as text; "" when it succeeded.
  std::string finish(std::optional<std::string> name = std::nullopt, std::optional<std::string> email = std::nullopt) {
    try {
      awaitMain(main, svc->finishFirebase(BODY, "google.com", std::move(name), std::move(email)));
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const Json doc = log.since(0);
    for (const auto& e : doc["entries"]) out.push_back(e["what"]);
    return out;
  }
  // A reply with everything a real sign-in has, minus what a row drops.
  static Json full() {
    return {{"localId", "u9"}, {"refreshToken", "R9"}, {"idToken", "I9"}, {"email", "p@x.y"},
            {"displayName", "Player"}, {"photoUrl", "https://photo"}, {"expiresIn", "3600"}};
  }
  // Takes the reply by value, so erasing the key leaves the caller's object whole.
  static Json without(Json j, const char* key) {
    j.erase(key);
    return j;
  }
};

TEST_F(FinishSignInTest, RefusedRepliesStoreNothing) {
  Json confirm = full();
  confirm["needConfirmation"] = true;
  const struct {
    Json reply;
    std::string error;
  } rows[] = {
      {confirm, "Email của tài khoản này đã dùng để đăng nhập bằng cách khác. Hãy chọn Tiếp tục với Google."},
      {without(full(), "refreshToken"), "Firebase không trả về tài khoản"},
      {without(full(), "localId"), "Firebase không trả về tài khoản"},
  };
  // No row may sign in, because the same service goes on to the next one and must still be signed
  // out with no file on disk.
  for (const auto& row : rows) {
    replies(row.reply);
    EXPECT_EQ(finish(), row.error) << row.reply.dump();
    EXPECT_FALSE(svc->signedIn());
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  cloud.rules(Json::array({{{"match", {{"path", "accounts:signInWithIdp"}}}, {"status", 400},
                            {"body", {{"error", {{"message", "INVALID_IDP_RESPONSE"}}}}}}}));
  // An HTTP refusal surfaces as the status followed by the service's own message, unlike the rows
  // above, whose 200 replies are turned down for their content.
  EXPECT_EQ(finish(), "HTTP 400 INVALID_IDP_RESPONSE");
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(cloud.requestsTo("accounts:update").empty());

  // What the identity service was sent.
  const Json sent = Json::parse(cloud.requestsTo("accounts:signInWithIdp").at(0)["body"].get<std::string>());
  // All attempts in this test post the same BODY, so the first recorded request can stand for the
  // rest.
  EXPECT_EQ(sent["postBody"], BODY);
  EXPECT_EQ(sent["returnSecureToken"], true);
  EXPECT_EQ(sent["returnIdpCredential"], true);
  EXPECT_TRUE(sent["requestUri"].get<std::string>().starts_with("http://127.0.0.1"));
}

TEST_F(FinishSignInTest, ExpiryFollowsTheReplysLifetime) {
  Json odd = full(), missing = without(full(), "expiresIn"), typed = full();
  odd["expiresIn"] = "soon";
  typed["expiresIn"] = 3600;  // not a string: counts as absent
  // A lifetime of "3600" gives 3600 - 120 = 3480 seconds. A missing or non-string value gives the
  // same result, so absence counts as 3600. Text that is not a number is a separate case and gives
  // 3000. The exact comparison works because the fixture's clock stands still.
  const struct {
    Json reply;
    std::chrono::seconds after;
  } rows[] = {{full(), 3480s}, {odd, 3000s}, {missing, 3480s}, {typed, 3480s}};
  for (const auto& row : rows) {
    replies(row.reply);
    ASSERT_EQ(finish(), "");
    EXPECT_EQ(svc->session()->expires, now + row.after) << row.reply.dump();
  }
}

TEST_F(FinishSignInTest, NamesEmailsAndTheNameUpdate) {
  Json emptyName = full(), noToken = full(), emptyEmail = full(), bare = {{"localId", "u9"}, {"refreshToken", "R9"}};
  emptyName["displayName"] = "";
  noToken.erase("idToken");
  noToken["displayName"] = "";
  emptyEmail["email"] = "";
  // A non-empty name or e-mail in the reply wins, and the caller's value only fills a gap. A name
  // is sent back only when it came from the caller and the reply had an ID token: "Ann Lee" goes
  // out with I9, while "Ann" without a token is just stored. The log line names the account by
  // e-mail, then name, then uid.
  const struct {
    const char* what;
    Json reply;
    std::optional<std::string> name, email;
    std::optional<std::string> storedName, storedEmail;
    std::optional<std::string> update;  // the name sent back, if any
    std::string line;
  } rows[] = {
      {"no name in the reply", emptyName, "Ann Lee", std::nullopt, "Ann Lee", "p@x.y", "Ann Lee", "Đã đăng nhập: p@x.y"},
      {"the reply's name wins", full(), "Other", std::nullopt, "Player", "p@x.y", std::nullopt, "Đã đăng nhập: p@x.y"},
      {"no ID token, no update", noToken, "Ann", std::nullopt, "Ann", "p@x.y", std::nullopt, "Đã đăng nhập: p@x.y"},
      {"the caller's e-mail", emptyEmail, std::nullopt, "c@x.y", "Player", "c@x.y", std::nullopt,
       "Đã đăng nhập: c@x.y"},
      {"named by name", bare, "Ann", std::nullopt, "Ann", std::nullopt, std::nullopt, "Đã đăng nhập: Ann"},
      {"named by uid", bare, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "Đã đăng nhập: u9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Forgets the requests of the previous row; otherwise the first row's name update would be
    // counted against the rows that expect none.
    cloud.reset();
    const auto before = lines().size();
    replies(row.reply);
    ASSERT_EQ(finish(row.name, row.email), "");
    const Session s = *svc->session();
    EXPECT_EQ(s.name, row.storedName);
    EXPECT_EQ(s.email, row.storedEmail);
    EXPECT_EQ(s.uid, "u9");
    EXPECT_EQ(s.provider, "google.com");
    EXPECT_EQ(s.refreshToken, "R9");
    EXPECT_EQ(s.idToken, memberString(row.reply, "idToken"));
    EXPECT_EQ(s.photo, memberString(row.reply, "photoUrl"));
    const Json updates = cloud.requestsTo("accounts:update");
    if (row.update) {
      ASSERT_EQ(updates.size(), 1u);
      // Compared as parsed JSON, so the order of keys does not matter but an extra or missing
      // member fails.
      EXPECT_EQ(Json::parse(updates[0]["body"].get<std::string>()),
                Json({{"idToken", "I9"}, {"displayName", *row.update}, {"returnSecureToken", false}}));
    } else {
      EXPECT_TRUE(updates.empty());
    }
    const auto all = lines();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), row.line);
  }
}

TEST_F(FinishSignInTest, AFailedNameUpdateStillSignsInWithOneMoreLine) {
  Json reply = full();
  // Without this the reply's own name would win and no update would be sent, so there would be
  // nothing to fail.
  reply["displayName"] = "";
  replies(reply, 400);
  ASSERT_EQ(finish("Ann Lee"), "");
  EXPECT_TRUE(svc->signedIn());
  EXPECT_EQ(svc->session()->name, "Ann Lee");
  // The order is part of the check: the failed update is logged before the sign-in line, and the
  // name stays in the session although the service refused it.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Không lưu được tên vào tài khoản", "Đã đăng nhập: p@x.y"}));
  const Json status = svc->json();
  EXPECT_EQ(status["busy"], nullptr);
  EXPECT_EQ(status["user"]["email"], "p@x.y");
}

}  // namespace
}  // namespace ondrel
