/*
 * Checks the conversion between plain Json and typed Value objects in both directions, then the
 * building of document names. Most tests walk a table of inputs and expected results. The depth
 * test makes its own input with nested() and measures the decoded result with depthOf(), both of
 * which loop so that the helpers can handle depths the decoder must refuse.
 */
#include <gtest/gtest.h>

#include "account/account_error.h"
#include "account/document_values.h"

namespace ondrel {
namespace {

TEST(DocumentValues, WritesEveryKindAsItsValueObject) {
  struct Case {
    Json in;
    Json out;
  } cases[] = {
      {true, {{"booleanValue", true}}},
      {3, {{"doubleValue", 3.0}}},
      {2.5, {{"doubleValue", 2.5}}},
      {"hi", {{"stringValue", "hi"}}},
      {nullptr, {{"nullValue", nullptr}}},
      {Json::array({1, "a"}),
       {{"arrayValue", {{"values", Json::array({{{"doubleValue", 1.0}}, {{"stringValue", "a"}}})}}}}},
      {Json::array(), {{"arrayValue", {{"values", Json::array()}}}}},
      {{{"m", Json::object()}},
       {{"mapValue", {{"fields", {{"m", {{"mapValue", {{"fields", Json::object()}}}}}}}}}}},
  };
  for (const auto& c : cases) {
    Json v = toValue(c.in);
    EXPECT_EQ(v, c.out) << c.in.dump();
    // Json compares 3 and 3.0 as equal, so the comparison above would pass for an integer too;
    // only the type check tells them apart.
    if (c.in.is_number()) {
      EXPECT_TRUE(v["doubleValue"].is_number_float()) << "integers are stored as doubles";
    }
  }
}

TEST(DocumentValues, ReadsTheFirstMemberOfTheExpectedType) {
  // Integers arrive as text: "4x" has a trailing letter and the twenty-digit number exceeds 64
  // bits, so both give 0. A double given as text, an unlisted kind and an empty object give null.
  // Where two members are present, the one written first is expected.
  struct Case {
    const char* in;
    Json out;
  } cases[] = {
      {R"({"integerValue":"42"})", 42},
      {R"({"integerValue":"-7"})", -7},
      {R"({"integerValue":"4x"})", 0},
      {R"({"integerValue":"99999999999999999999"})", 0},
      {R"({"timestampValue":"2026-01-01T00:00:00.5Z"})", "2026-01-01T00:00:00.5Z"},
      {R"({"nullValue":null})", nullptr},
      {R"({})", nullptr},
      {R"({"doubleValue":"NaN"})", nullptr},
      {R"({"bytesValue":"AAE="})", nullptr},
      {R"({"stringValue":"s","doubleValue":1})", "s"},
      {R"({"doubleValue":1.5,"booleanValue":true})", 1.5},
      {R"({"booleanValue":false})", false},
      {R"({"mapValue":{}})", Json::object()},
      {R"({"mapValue":{"fields":{"a":{"stringValue":"b"}}}})", {{"a", "b"}}},
      {R"({"arrayValue":{}})", Json::array()},
      {R"({"arrayValue":{"values":[{"doubleValue":1},{"arrayValue":{"values":[{"stringValue":"x"}]}}]}})",
       Json::array({1.0, Json::array({"x"})})},
  };
  for (const auto& c : cases) EXPECT_EQ(fromValue(Json::parse(c.in)), c.out) << c.in;
}

TEST(DocumentValues, FieldMapsDropPlainEntriesAndTurnIntegersIntoDoubles) {
  // "plain" holds a bare string instead of a Value object, so it is left out and raises no error.
  Json m = fromFields(Json::parse(R"({"plain":"x","flag":{"booleanValue":true}})"));
  EXPECT_EQ(m, Json({{"flag", true}}));

  Json back = fromFields(toFields({{"order", 100}, {"name", "Ấm"}}));
  ASSERT_TRUE(back["order"].is_number_float());
  EXPECT_EQ(back["order"].get<double>(), 100.0);
  EXPECT_EQ(back["name"], "Ấm");
}

// A Value object holding `levels` maps (or arrays) one inside the other, built
// without recursion so that a deep one can be made at all.
Json nested(int levels, bool arrays) {
  Json v = {{"stringValue", "x"}};
  // The innermost string is not a level: two map levels decode to {"k":{"k":"x"}}, for which
  // depthOf() gives 2.
  for (int i = 0; i < levels; ++i) {
    Json inner = Json::object();
    Json outer = Json::object();
    if (arrays) {
      inner["values"] = Json::array();
      // Moved, because copying a Json recurses through all its levels and would repeat the whole
      // tree on each pass.
      inner["values"].push_back(std::move(v));
      outer["arrayValue"] = std::move(inner);
    } else {
      inner["fields"] = Json::object();
      inner["fields"]["k"] = std::move(v);
      outer["mapValue"] = std::move(inner);
    }
    v = std::move(outer);
  }
  return v;
}

// The depth of a decoded value, counted without recursion.
int depthOf(const Json& v) {
  int depth = 0;
  const Json* at = &v;
  // A scalar or an empty container ends the walk and is not counted.
  while (at->is_structured() && !at->empty()) {
    ++depth;
    // Following the first element is enough, since nested() puts exactly one in each level.
    at = at->is_array() ? &(*at)[0] : &at->begin().value();
  }
  return depth;
}

TEST(DocumentValues, ValuesNestedDeeperThanTheBoundAreRefused) {
  struct Case {
    int levels;
    bool arrays;
    bool read;
  } cases[] = {
      {kMaxValueDepth, false, true}, {kMaxValueDepth, true, true},
      {kMaxValueDepth + 1, false, false}, {kMaxValueDepth + 1, true, false},
      {40'000, false, false}, {40'000, true, false},
  };
  // The bound itself must still be read and one level more refused; 40,000 levels must end in the
  // same error instead of exhausting the stack.
  for (const auto& c : cases) {
    const Json value = nested(c.levels, c.arrays);
    Json fields = Json::object();
    // The outer field map does not count as a level: a value of kMaxValueDepth levels under "deep"
    // is still read.
    fields["deep"] = nested(c.levels, c.arrays);
    for (bool asFields : {false, true}) {
      try {
        Json out = asFields ? fromFields(fields)["deep"] : fromValue(value);
        EXPECT_TRUE(c.read) << c.levels << " levels read";
        if (c.read) {
          // Equal depth shows that a value at the bound comes back whole, not cut short.
          EXPECT_EQ(depthOf(out), c.levels);
        }
      } catch (const AccountError& e) {
        EXPECT_FALSE(c.read) << c.levels << " levels refused";
        EXPECT_STREQ(e.what(), TOO_DEEP);
      }
    }
  }
}

TEST(DocumentNames, AreBuiltFromCheckedSegments) {
  EXPECT_EQ(DocPath("p1", {}).name(), "projects/p1/databases/(default)/documents");
  EXPECT_EQ(DocPath("p1", {"users", "u1"}).name(), "projects/p1/databases/(default)/documents/users/u1");
  // Addresses carry each segment percent-encoded; names in bodies stay plain.
  DocPath odd("p1", {"users", "u 1", "styles", "a?b#c%"});
  // A literal percent sign becomes %25, so it cannot be taken for the start of an escape, while
  // the slashes between segments stay as they are.
  EXPECT_EQ(odd.urlPath(), "projects/p1/databases/(default)/documents/users/u%201/styles/a%3Fb%23c%25");
  EXPECT_EQ(odd.name(), "projects/p1/databases/(default)/documents/users/u 1/styles/a?b#c%");

  // The explicit length 3 keeps the zero byte inside the string; without it the text would end at
  // "a", a valid segment.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("a\0b", 3)}) {
    try {
      DocPath("p1", {"users", bad});
      ADD_FAILURE() << "accepted " << bad;
    } catch (const AccountError& e) {
      EXPECT_STREQ(e.what(), BAD_ADDRESS);
    }
  }
  // The project id is checked as well, not only the segments after it.
  EXPECT_THROW(DocPath("", {"users"}), AccountError);
}

}  // namespace
}  // namespace ondrel
