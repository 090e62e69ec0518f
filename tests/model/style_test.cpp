/*
 * Checks how a style is read from JSON and written back. Reading needs a text id and name and
 * returns nothing without them; other members of the wrong type fall back to defaults instead of
 * failing the document. Writing has a brief, a full and a stored form, and the last must read back
 * as the same style except for its order.
 */
#include "common/json_read.h"
#include "model/style.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(Style, ReadsAStyleDocumentWithFallbacks) {
  auto p = Style::fromJson(Json{{"id", "a"}, {"name", "A"}}, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->modId, "alto");
  EXPECT_EQ(p->description, "");
  EXPECT_EQ(p->createdBy, "user");
  EXPECT_EQ(p->created, "");
  EXPECT_EQ(p->order, 100);
  EXPECT_FALSE(p->base || p->reference || p->metrics);
  EXPECT_TRUE(p->tags.empty() && p->params.empty() && p->options.empty());

  EXPECT_FALSE(Style::fromJson(Json{{"id", "a"}}, false));
  EXPECT_FALSE(Style::fromJson(Json{{"id", 7}, {"name", "A"}}, false));
  EXPECT_FALSE(Style::fromJson(Json::array(), false));
}

// A list or text of the wrong type is dropped whole: one number among the tags empties them all.
// Params and options are filtered entry by entry, so "0.5" as text is left out while true becomes
// 1.
TEST(Style, MembersOfTheWrongTypeTakeTheirFallbacks) {
  const Json doc = Json::parse(R"({
    "id": "s", "name": "S", "modId": 3, "description": "d", "notes": ["n"],
    "tags": ["a", 1], "created_by": "agent", "created": "2024-01-01T00:00:00Z",
    "base": "b", "reference": [1], "metrics": {"score": 0.5}, "order": 5.0,
    "params": {"volumeDb": -3, "vibDepth": "0.5", "x": true},
    "options": {"reverb": "hall", "bad": 1}})");
  auto p = Style::fromJson(doc, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->modId, "alto");
  EXPECT_EQ(p->description, "d");
  EXPECT_EQ(p->notes, "");
  EXPECT_TRUE(p->tags.empty());
  EXPECT_EQ(p->createdBy, "agent");
  EXPECT_EQ(p->base, "b");
  EXPECT_FALSE(p->reference);
  EXPECT_EQ(p->metrics, (Json{{"score", 0.5}}));
  EXPECT_EQ(p->order, 5);
  EXPECT_EQ(p->params, (std::map<std::string, double>{{"volumeDb", -3}, {"x", 1}}));
  EXPECT_EQ(p->options, (std::map<std::string, std::string>{{"reverb", "hall"}}));
  // A whole number written as 5.0 is accepted above, but 5.5 is not rounded and gives the fallback
  // of 100.
  EXPECT_EQ(Style::fromJson(Json{{"id", "s"}, {"name", "S"}, {"order", 5.5}}, false)->order, 100);
}

TEST(Style, BuiltInStylesAreAlwaysBuiltIn) {
  // The second argument overrides what the document claims about its origin.
  auto p = Style::fromJson(Json{{"id", "s"}, {"name", "S"}, {"created_by", "agent"}, {"builtin", false}}, true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->builtin);
  EXPECT_EQ(p->createdBy, "builtin");
}

TEST(Style, Documents) {
  Style p("new", "Mới");
  // Twenty characters is the length of a UTC time to the second, such as 2024-01-01T00:00:00Z.
  EXPECT_EQ(p.created.size(), 20u);
  EXPECT_EQ(p.created.back(), 'Z');
  const Json brief = p.json(false);
  EXPECT_EQ(brief.size(), 12u);
  for (const char* key : {"base", "reference", "metrics"}) EXPECT_TRUE(brief[key].is_null()) << key;
  for (const char* key : {"params", "options", "order"}) EXPECT_FALSE(brief.contains(key)) << key;
  EXPECT_EQ(brief["created_by"], "user");
  EXPECT_EQ(brief["tags"], Json::array());

  p.params["volumeDb"] = -2;
  p.options["reverb"] = "room";
  p.order = 5;
  const Json full = p.json(true);
  // The full form adds params and options to the twelve members of the brief one.
  EXPECT_EQ(full.size(), 14u);
  EXPECT_EQ(full["params"], (Json{{"volumeDb", -2.0}}));
  EXPECT_EQ(full["options"], (Json{{"reverb", "room"}}));
  const Json stored = p.storedJson();
  EXPECT_FALSE(stored.contains("builtin"));
  EXPECT_FALSE(stored.contains("order"));
  // What is stored reads back as the same style, but for the order.
  auto back = Style::fromJson(stored, false);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->json(true), Style(p).json(true));
  EXPECT_EQ(back->order, 100);
}

}  // namespace
}  // namespace ondrel
