/*
 * Writes small identity files into a temporary folder and loads them, to pin which ones yield a
 * configuration and what its fields then hold. The second test skips the file, sets one address by
 * hand and asks for its endpoint. A refused file shows as an empty optional, a refused address as
 * an AccountError thrown by endpoint().
 */
#include <gtest/gtest.h>

#include "account/account_error.h"
#include "account/firebase_config.h"
#include "support/temp_dir.h"

namespace ondrel {
namespace {

TEST(FirebaseConfig, LoadsOnlyWithApiKeyAndProjectAsStrings) {
  testing::TempDir dir;
  EXPECT_FALSE(FirebaseConfig::load(dir / "missing.json"));
  struct Case {
    const char* text;
    bool loads;
  } cases[] = {
      {R"({"API_KEY":"k","PROJECT_ID":"p"})", true},
      {R"({"API_KEY":"k"})", false},
      {R"({"PROJECT_ID":"p"})", false},
      {R"({"API_KEY":1,"PROJECT_ID":"p"})", false},
      {R"({"API_KEY":"","PROJECT_ID":"p"})", false},
      {R"(["API_KEY"])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    auto file = dir.write("identity.json", c.text);
    EXPECT_EQ(FirebaseConfig::load(file).has_value(), c.loads) << c.text;
  }

  // Optional keys are more lenient than the required pair: CLIENT_ID given as 7 reads as "" where
  // API_KEY given as 1 refused the whole file. FIRESTORE_BASE comes back with a slash added, "/v1"
  // as "/v1/".
  auto file = dir.write("identity.json", R"({"API_KEY":"k","PROJECT_ID":"p","CLIENT_ID":7,
      "GOOGLE_PROVIDER_ID":"g.example","FIRESTORE_BASE":"https://db.example/v1"})");
  auto c = FirebaseConfig::load(file);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->clientID, "") << "a non-string counts as absent";
  EXPECT_EQ(c->googleProviderID, "g.example");
  EXPECT_EQ(c->appleProviderID, DEFAULT_APPLE_PROVIDER_ID);
  EXPECT_EQ(c->endpoint(Endpoint::firestore), "https://db.example/v1/");
}

TEST(FirebaseConfig, EndpointsMustBeHttpsUrlsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://securetoken.example/v1/token", true},  {"http://127.0.0.1:4000/v1/token", true},
      {"http://localhost:4000/v1/token", true},        {"http://securetoken.example/v1/token", false},
      {"http://127.0.0.2/v1/token", false},            {"ftp://x.example/", false},
      {"securetoken.example/v1/token", false},         {"", false},
      {"https://", false},
  };
  for (const auto& c : cases) {
    FirebaseConfig config;
    config.secureTokenURL = c.url;
    // An accepted address must come back exactly as set, with no slash added.
    if (c.ok) {
      EXPECT_EQ(config.endpoint(Endpoint::secureToken), c.url);
    } else {
      try {
        config.endpoint(Endpoint::secureToken);
        // Reached only when endpoint() returned; the failure is recorded and the remaining rows
        // still run.
        ADD_FAILURE() << "accepted " << c.url;
      } catch (const AccountError& e) {
        EXPECT_STREQ(e.what(), NO_FIREBASE_CONFIG) << c.url;
      }
    }
  }
}

}  // namespace
}  // namespace ondrel
