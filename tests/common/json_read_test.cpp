#include "common/json_read.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(JsonRead, NumbersAcceptIntegersFloatsAndOptionallyBooleans) {
  auto doc = *parseJson(R"({"i": 3, "f": 2.5, "b": true, "s": "1", "whole": 49.0, "half": 49.5,
                          "huge": 1e300, "big": 18446744073709551615})");
  EXPECT_EQ(memberNumber(doc, "i"), 3.0);
  EXPECT_EQ(memberNumber(doc, "f"), 2.5);
  EXPECT_FALSE(memberNumber(doc, "b"));
  EXPECT_EQ(memberNumber(doc, "b", {.boolCounts = true}), 1.0);
  EXPECT_FALSE(memberNumber(doc, "s"));
  EXPECT_FALSE(memberNumber(doc, "missing"));

  EXPECT_EQ(memberInt(doc, "whole"), 49);
  EXPECT_FALSE(memberInt(doc, "half"));
  EXPECT_FALSE(memberInt(doc, "huge"));
  EXPECT_FALSE(memberInt(doc, "big"));
  EXPECT_EQ(memberInt(doc, "b", {.boolCounts = true}), 1);
}

TEST(JsonRead, StringsBooleansAndNonObjects) {
  auto doc = *parseJson(R"({"s": "xin chào", "b": false, "n": 1})");
  EXPECT_EQ(memberString(doc, "s"), "xin chào");
  EXPECT_FALSE(memberString(doc, "n"));
  EXPECT_EQ(memberBool(doc, "b"), false);
  EXPECT_FALSE(memberBool(doc, "n"));
  EXPECT_FALSE(memberNumber(Json::array({1, 2}), "0"));
}

TEST(JsonRead, MalformedTextGivesNothing) {
  EXPECT_FALSE(parseJson("{"));
  EXPECT_FALSE(parseJson(""));
  EXPECT_TRUE(parseJson("[]"));
}

}  // namespace
}  // namespace ondrel
