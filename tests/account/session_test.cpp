/*
 * Takes a session through its file text and back, then gives the decoder hand-written texts,
 * fixing both what is written and what is accepted: tokens are left out on writing, yet read and
 * flagged when a file has them. The last test reads claims out of dotted tokens built with b64url.
 */
#include <gtest/gtest.h>

#include "account/session.h"
#include "base64url.h"

namespace ondrel {
namespace {

using testing::b64url;

TEST(SessionFile, HoldsNoTokensAndReadsBack) {
  Session s;
  s.uid = "u1";
  s.email = "a@b.c";
  s.provider = "google.com";
  s.refreshToken = "R";
  s.idToken = "I";
  s.expires = fromSecondsSince2001(800000000.25);
  std::string text = encodeSessionFile(s);
  // Searched with its quotes, so only a whole JSON string "R" counts, not the letter inside
  // another word.
  EXPECT_EQ(text.find("\"R\""), std::string::npos);
  EXPECT_EQ(text.find("\"I\""), std::string::npos);
  EXPECT_EQ(text.find("name"), std::string::npos) << "absent optional values are left out";

  auto back = decodeSessionFile(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->hadTokens);
  EXPECT_EQ(back->session.uid, "u1");
  EXPECT_EQ(back->session.email, "a@b.c");
  EXPECT_FALSE(back->session.name);
  // Doubles near 800000000 lie about 1.2e-7 apart, so 1e-5 leaves room for rounding in the
  // conversions.
  EXPECT_NEAR(secondsSince2001(*back->session.expires), 800000000.25, 1e-5);
  EXPECT_EQ(back->session.refreshToken, "");
}

TEST(SessionFile, OlderFilesWithTokensAreReadAndFlagged) {
  auto f = decodeSessionFile(R"({"uid":"u","refreshToken":"R","idToken":"I","expires":1.5})");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->hadTokens);
  EXPECT_EQ(f->session.refreshToken, "R");
  EXPECT_EQ(f->session.idToken, "I");
}

TEST(SessionFile, WrongTypesMakeTheFileUnreadable) {
  // The first row lacks uid altogether; a null token counts as a wrong type, not as absent.
  for (const char* text : {R"({"email":"x"})", R"({"uid":5})", R"({"uid":"u","email":3})",
                           R"({"uid":"u","expires":"soon"})", R"({"uid":"u","refreshToken":null})", "[]", "{"})
    EXPECT_FALSE(decodeSessionFile(text)) << text;
}

TEST(JwtClaims, DecodesThePayloadOrGivesNothing) {
  EXPECT_EQ(jwtClaims("h." + b64url(R"({"x":1})") + ".s"), Json({{"x", 1}}));
  // Base64URL characters - and _ and missing padding.
  std::string payload = R"({"k":"?>?>>"})";
  std::string encoded = b64url(payload);
  // Guards the sample itself: the bytes ?>? encode to Pz4_, and 13 bytes in all would need
  // padding. Without such a character the next check would prove nothing.
  ASSERT_NE(encoded.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(jwtClaims("h." + encoded)["k"], "?>?>>");
  // Empty pieces are dropped before the payload is chosen.
  EXPECT_EQ(jwtClaims(".." + std::string("h.") + b64url(R"({"y":2})"))["y"], 2);
  for (std::string bad : {std::string("nodots"), std::string("h.") + b64url("[1]") + ".s",
                          std::string("h.!!!.s"), std::string("h.") + b64url("not json")})
    EXPECT_EQ(jwtClaims(bad), Json::object()) << bad;
}

}  // namespace
}  // namespace ondrel
