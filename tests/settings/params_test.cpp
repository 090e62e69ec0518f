/*
 * Pins down the parameter table: its size, levels, kinds, groups, ranges, key lookup and a few
 * texts. Most tests walk all the rows and collect keys into sets or counts, which are compared
 * with a full expected list. Adding, removing or regrouping a parameter therefore means updating
 * several expectations together.
 */
#include "settings/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

namespace ondrel {
namespace {

TEST(PKind, ReadsExactlyTheThreeRawTexts) {
  for (PKind k : {PKind::number, PKind::int_, PKind::bool_}) EXPECT_EQ(pkindFromRaw(rawValue(k)), k);
  EXPECT_EQ(rawValue(PKind::int_), "int");
  EXPECT_EQ(rawValue(PKind::bool_), "bool");
  // Matching is exact: a capital letter, a longer word, empty text and a trailing space are all
  // refused.
  for (std::string_view bad : {"Number", "integer", "", "bool "}) EXPECT_FALSE(pkindFromRaw(bad)) << bad;
}

TEST(ParamSchema, RowsLevelsAndKinds) {
  ASSERT_EQ(PARAM_DEFS.size(), 99u);
  EXPECT_EQ(PARAM_DEFS.front().key, "volumeDb");
  EXPECT_EQ(PARAM_DEFS.back().key, "localOff");

  int simple = 0, advanced = 0;
  std::set<std::string_view> ints, bools;
  for (std::size_t i = 0; i < PARAM_DEFS.size(); ++i) {
    const ParamDef& p = PARAM_DEFS[i];
    if (p.level == "simple") {
      ++simple;
      // At most 14 of the 15 simple rows counted below can come from rows 0 to 13. As keys are
      // unique, the total forces all of those to be simple, with bodyShift as the fifteenth.
      if (i >= 14) {
        EXPECT_EQ(p.key, "bodyShift") << "only bodyShift is simple after row 14";
      }
    } else {
      EXPECT_EQ(p.level, "advanced") << p.key;
      ++advanced;
    }
    if (p.kind == PKind::int_) ints.insert(p.key);
    if (p.kind == PKind::bool_) bools.insert(p.key);
  }
  EXPECT_EQ(simple, 15);
  EXPECT_EQ(advanced, 84);
  EXPECT_EQ(ints, (std::set<std::string_view>{"transpose", "bodyShift", "bendRange", "fnCustomCC", "bufferFrames",
                                              "breathCC", "biteCC", "legatoCC"}));
  EXPECT_EQ(bools, (std::set<std::string_view>{"autoVibrato", "octaveFold", "inhaleOnSignal", "localOff"}));
}

TEST(ParamSchema, GroupCounts) {
  std::map<std::string_view, int> counts;
  for (const ParamDef& p : PARAM_DEFS) ++counts[p.group];
  // These add up to the 99 rows. Comparing whole maps also rejects a group that is not listed
  // here.
  std::map<std::string_view, int> expected{{G::vib, 19},    {G::tone, 15}, {G::room, 14}, {G::breath, 12},
                                           {G::sensors, 10}, {G::fx, 9},   {G::midi, 6},  {G::fn, 6},
                                           {G::noise, 5},    {G::key, 2},  {G::adv, 1}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(counts.count(G::view), 0u);
}

TEST(ParamSchema, RangesDefaultsAndSteps) {
  std::set<std::string_view> keys;
  for (const ParamDef& p : PARAM_DEFS) {
    SCOPED_TRACE(std::string(p.key));
    EXPECT_TRUE(keys.insert(p.key).second) << "duplicate key";
    EXPECT_LE(p.min, p.def);
    EXPECT_LE(p.def, p.max);
    // A fatal check, because the next line divides by the step.
    ASSERT_GT(p.step, 0);
    double steps = (p.def - p.min) / p.step;
    // The tolerance absorbs floating-point error from fractional steps. For bufferFrames the
    // result is (128 - 32) / 32 = 3.
    EXPECT_NEAR(steps, std::round(steps), 1e-9) << "default off the step grid";
    if (p.kind == PKind::bool_) {
      EXPECT_EQ(p.min, 0);
      EXPECT_EQ(p.max, 1);
      EXPECT_EQ(p.step, 1);
    }
    if (p.kind != PKind::number) {
      EXPECT_EQ(p.def, std::round(p.def)) << "whole-number kinds need whole defaults";
    }
    // bufferFrames is the one int that moves in larger steps, checked separately after the loop.
    if (p.kind == PKind::int_ && p.key != "bufferFrames") {
      EXPECT_EQ(p.step, 1);
    }
  }
  const ParamDef& buf = paramDef(ParamId::bufferFrames);
  EXPECT_EQ(buf.step, 32);
  EXPECT_EQ(buf.min, 32);
  EXPECT_EQ(buf.max, 1024);
  EXPECT_EQ(buf.def, 128);
}

TEST(ParamSchema, EveryIdNamesItsRow) {
// Stringizing the enumerator ties its spelling to the row's key, and indexing by id ties its
// position to the row.
#define ONDREL_CHECK_ROW(k)                                        \
  EXPECT_EQ(PARAM_DEFS[indexOf(ParamId::k)].key, #k);              \
  EXPECT_EQ(paramId(#k), ParamId::k);
  ONDREL_PARAM_KEYS(ONDREL_CHECK_ROW)
#undef ONDREL_CHECK_ROW
  EXPECT_FALSE(paramId("volumedb"));
  EXPECT_FALSE(paramId(""));
  // An option's key must not resolve as a parameter.
  EXPECT_FALSE(paramId("toneKey"));
}

TEST(ParamSchema, HelpTexts) {
  std::set<std::string_view> empty;
  for (const ParamDef& p : PARAM_DEFS)
    if (p.help.empty()) empty.insert(p.key);
  // An exact set, so giving one of these a help text fails just as leaving a new parameter without
  // one does.
  EXPECT_EQ(empty, (std::set<std::string_view>{"attackBiteMs", "vibDelay", "vibRamp", "vibAmpDb", "driftCents",
                                               "legatoDipDb", "autoScoopMs", "fnFallMs"}));
  EXPECT_EQ(paramDef(ParamId::breathCC).help, "-1 = tự nhận (CC2 ở chế độ thường, CC11 ở MIDI Mode, CC74) · 128 = aftertouch");
  EXPECT_EQ(paramDef(ParamId::transpose).unit, "bán cung");
  EXPECT_EQ(paramDef(ParamId::monitorVolume).unit, "");
}

}  // namespace
}  // namespace ondrel
