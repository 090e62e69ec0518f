/*
 * Tests JSON reading that reports failure through empty results. Broken or too deeply nested text
 * gives no document, with the reason in a JsonFault if the caller passes one, and member lookups
 * give nothing when the key is missing or its type does not fit. The plain and the ordered reader
 * are held to the same depth limit.
 */
#include "common/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ondrel {
namespace {

TEST(JsonRead, NumbersAcceptIntegersFloatsAndOptionallyBooleans) {
  auto doc = *parseJson(R"({"i": 3, "f": 2.5, "b": true, "s": "1", "whole": 49.0, "half": 49.5,
                          "huge": 1e300, "big": 18446744073709551615})");
  EXPECT_EQ(memberNumber(doc, "i"), 3.0);
  EXPECT_EQ(memberNumber(doc, "f"), 2.5);
  // A boolean is not a number unless boolCounts is set; then true reads as 1.
  EXPECT_FALSE(memberNumber(doc, "b"));
  EXPECT_EQ(memberNumber(doc, "b", {.boolCounts = true}), 1.0);
  EXPECT_FALSE(memberNumber(doc, "s"));
  EXPECT_FALSE(memberNumber(doc, "missing"));

  // A float passes as an integer only when it is whole and in range: 49.0 gives 49, while 49.5,
  // 1e300 and 2^64 - 1 give nothing.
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
  // A stored false must stay distinct from no value, so it is compared with false instead of being
  // tested for truth.
  EXPECT_EQ(memberBool(doc, "b"), false);
  EXPECT_FALSE(memberBool(doc, "n"));
  // An array has no named members, so a key that looks like an index finds nothing.
  EXPECT_FALSE(memberNumber(Json::array({1, 2}), "0"));
}

TEST(JsonRead, MalformedTextGivesNothing) {
  EXPECT_FALSE(parseJson("{"));
  EXPECT_FALSE(parseJson(""));
  EXPECT_TRUE(parseJson("[]"));
  // Trailing text, a UTF-8 lead byte without its continuation, a number beyond the range of a
  // double, and a missing colon. These must be reported as faults of syntax, not of depth.
  for (const char* text : {"{\"a\": 1} x", "\"\xc3\x28\"", "[1e400]", "{\"a\" 1}"}) {
    JsonFault fault;
    EXPECT_FALSE(parseJson(text, &fault)) << text;
    EXPECT_FALSE(fault.tooDeep) << text;
    EXPECT_FALSE(fault.detail.empty()) << text;
  }
}

// nested(2) gives [[0]]. An opening text may hold several brackets: the object with an array
// inside adds two levels per repeat, which is why the table halves the limit for it.
std::string nested(int levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += "0";
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Deep documents are refused while being read, before a deep tree exists:
// copying, printing or freeing one nested 60,000 levels would overflow the
// stack.
TEST(JsonRead, NestingBeyondTheLimitIsRefusedAsBroken) {
  struct Row {
    std::string text;
    bool read;
  } rows[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(kMaxJsonDepth / 2, "{\"a\": [", "]}"), true},
      {nested(kMaxJsonDepth / 2 + 1, "{\"a\": [", "]}"), false},
      {nested(60000), false},
      {nested(60000, "{\"m\": ", "}"), false},
      {"{\"s\": \"" + std::string(100000, '[') + "\"}", true},  // brackets in a string nest nothing
  };
  for (const Row& r : rows) {
    JsonFault fault;
    const auto doc = parseJson(r.text, &fault);
    EXPECT_EQ(doc.has_value(), r.read) << r.text.substr(0, 40);
    EXPECT_EQ(fault.tooDeep, !r.read) << r.text.substr(0, 40);
    const auto ordered = parseOrderedJson(r.text);
    EXPECT_EQ(ordered.has_value(), r.read) << r.text.substr(0, 40);
    // Only accepted documents are printed and parsed again, so the recursion in dump stays within
    // the depth limit.
    if (doc) {
      EXPECT_EQ(Json::parse(doc->dump()), *doc);
    }
  }
}

TEST(JsonRead, TheOrderedReaderKeepsTheWrittenOrderAndTheLastOfRepeatedKeys) {
  const auto doc = parseOrderedJson(R"({"z": 1, "a": {"y": [1, {"b": 2}], "x": null}, "z": 3})");
  ASSERT_TRUE(doc);
  // The repeated z keeps its first position but takes its last value, 3.
  EXPECT_EQ(doc->dump(), R"({"z":3,"a":{"y":[1,{"b":2}],"x":null}})");
  EXPECT_EQ(parseJson(R"({"k": 1, "k": 2})")->at("k"), 2);
}

}  // namespace
}  // namespace ondrel
