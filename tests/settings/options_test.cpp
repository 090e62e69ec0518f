/*
 * Checks the option tables against each other and against the parameters they refer to, so that an
 * edit to one list which leaves another behind fails here. The first tests walk the option rows
 * and the presets behind their choices, then the function key, device key and tone key lists that
 * must agree with those rows. The last three cover ToneState, which splits a transpose into the
 * key's preset, whole octaves and leftover semitones, and reassembles it for another key.
 */
#include "common/json_read.h"
#include "settings/apply_result.h"
#include "settings/options.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "settings/config.h"

namespace ondrel {
namespace {

const std::set<std::string_view> kGroupTitles{G::tone, G::breath, G::vib,     G::fx,  G::room,  G::midi,
                                              G::view, G::adv,    G::sensors, G::key, G::noise, G::fn};

// Compares addresses, not contents: it holds when the option points at the shared FN_CHOICES table
// itself, and a copy with equal entries would not count.
bool usesFnChoices(const OptionDef& o) { return o.choices.data() == FN_CHOICES.data(); }

TEST(OptionSchema, RowsLevelsDefaultsAndOpenness) {
  ASSERT_EQ(OPTION_DEFS.size(), 15u);
  EXPECT_EQ(OPTION_DEFS.front().key, "reverb");
  EXPECT_EQ(OPTION_DEFS.back().key, "articulation");
  int simple = 0;
  std::set<std::string_view> open, keys;
  for (const OptionDef& o : OPTION_DEFS) {
    SCOPED_TRACE(std::string(o.key));
    EXPECT_TRUE(keys.insert(o.key).second);
    // Options and parameters travel in one JSON batch, as toneKey and transpose do further down,
    // so a key has to name one or the other.
    EXPECT_FALSE(paramId(o.key)) << "option key shadows a parameter";
    EXPECT_GE(o.choiceIndex(o.def), 0) << "default is not a choice";
    EXPECT_TRUE(kGroupTitles.count(o.group));
    if (o.level == "simple") {
      ++simple;
    } else {
      EXPECT_EQ(o.level, "advanced");
    }
    if (o.open) open.insert(o.key);
    std::set<std::string_view> values;
    for (const Choice& c : o.choices) EXPECT_TRUE(values.insert(c.value).second) << "duplicate choice " << c.value;
  }
  // With 15 rows and two permitted levels, this leaves four advanced options.
  EXPECT_EQ(simple, 11);
  EXPECT_EQ(open, std::set<std::string_view>{"vibStyle"});
  EXPECT_EQ(optionDefOf(OptionId::noteDisplay).group, G::view);
}

TEST(OptionSchema, EveryIdNamesItsRow) {
// Expands once per key in the list and checks both directions, id to row and text to id, so a row
// moved without its enumerator fails here.
#define ONDREL_CHECK_ROW(k)                                 \
  EXPECT_EQ(OPTION_DEFS[indexOf(OptionId::k)].key, #k);     \
  EXPECT_EQ(optionId(#k), OptionId::k);
  ONDREL_OPTION_KEYS(ONDREL_CHECK_ROW)
#undef ONDREL_CHECK_ROW
  EXPECT_FALSE(optionId("volumeDb"));
  EXPECT_FALSE(optionId("Reverb"));
}

TEST(OptionPresets, ExactlyTheChoicesOfFourOptionsHaveRows) {
  // The comparison below works both ways: a choice of these four without a preset fails, and so
  // does a preset for a choice of another option.
  const std::set<std::string_view> withPresets{"toneKey", "breathFeel", "noises", "articulation"};
  for (const OptionDef& o : OPTION_DEFS)
    for (const Choice& c : o.choices)
      EXPECT_EQ(findPreset(o.key, c.value) != nullptr, withPresets.count(o.key) == 1) << o.key << "=" << c.value;

  // Remembers which option first preset each parameter. emplace leaves an existing entry alone, so
  // the choices of one option may share a parameter, as the tone keys share transpose, while a
  // second option may not.
  std::map<ParamId, std::string_view> setBy;
  for (const OptionPreset& p : OPTION_PRESETS) {
    SCOPED_TRACE(std::string(p.option) + "=" + std::string(p.choice));
    const OptionDef* row = Config::optionDef(p.option);
    ASSERT_TRUE(row);
    EXPECT_GE(row->choiceIndex(p.choice), 0);
    EXPECT_FALSE(p.values.empty());
    for (const PresetValue& v : p.values) {
      auto [it, fresh] = setBy.emplace(v.param, p.option);
      EXPECT_TRUE(fresh || it->second == p.option) << paramKey(v.param) << " is preset by two options";
      const ParamDef& d = paramDef(v.param);
      EXPECT_LE(d.min, v.value);
      EXPECT_LE(v.value, d.max);
    }
  }
  EXPECT_FALSE(findPreset("vibStyle", "iowa"));
  EXPECT_FALSE(findPreset("toneKey", "H"));
}

// Records a failure before returning 0, because 0 is also a genuine preset (transpose for C) and
// could not signal a miss by itself. A preset that exists but does not set the parameter fails the
// same way.
double presetOf(std::string_view option, std::string_view choice, ParamId param) {
  const OptionPreset* p = findPreset(option, choice);
  if (p)
    for (const PresetValue& v : p->values)
      if (v.param == param) return v.value;
  ADD_FAILURE() << "no preset " << option << "=" << choice;
  return 0;
}

TEST(OptionPresets, ToneKeysTransposeUpToAFourthEitherWay) {
  EXPECT_EQ(presetOf("toneKey", "Gb", ParamId::transpose), 6);
  EXPECT_EQ(presetOf("toneKey", "G", ParamId::transpose), -5);
  EXPECT_EQ(presetOf("toneKey", "C", ParamId::transpose), 0);
  EXPECT_EQ(presetOf("toneKey", "B", ParamId::transpose), -1);
}

TEST(OptionPresets, DefaultChoicesReproduceTheDefaultsExceptEndTaper) {
  for (const OptionDef& o : OPTION_DEFS) {
    const OptionPreset* p = findPreset(o.key, o.def);
    if (!p) continue;
    for (const PresetValue& v : p->values) {
      // The one permitted difference: a default choice may preset 200 here although the
      // parameter's own default is 240.
      if (v.param == ParamId::endTaperMs) {
        EXPECT_EQ(v.value, 200);
        EXPECT_EQ(paramDef(v.param).def, 240);
      } else {
        EXPECT_EQ(v.value, paramDef(v.param).def) << o.key << " sets " << paramKey(v.param);
      }
    }
  }
}

// Both lookups must give the same answer for each preset value. Since toneKey is a device key, the
// transpose it presets has to be one too.
TEST(OptionPresets, DeviceOptionsPresetOnlyDeviceParametersAndSoundOptionsOnlySound) {
  for (const OptionPreset& p : OPTION_PRESETS)
    for (const PresetValue& v : p.values)
      EXPECT_EQ(DEVICE_KEYS.contains(p.option), DEVICE_KEYS.contains(paramKey(v.param)))
          << p.option << " sets " << paramKey(v.param);
}

TEST(FunctionKeys, CodesAreChoicePositionsAndSlotsAreTheFnOptions) {
  EXPECT_EQ(FN_CODES.size(), 10u);
  EXPECT_EQ(FN_CODES.find("none"), 0);
  EXPECT_EQ(FN_CODES.find("growl"), 1);
  EXPECT_EQ(FN_CODES.find("fall"), 7);
  EXPECT_EQ(FN_CODES.find("prevProfile"), 9);
  EXPECT_FALSE(FN_CODES.find("profiles"));

  std::set<std::string_view> fnOptions;
  for (const OptionDef& o : OPTION_DEFS)
    if (usesFnChoices(o)) fnOptions.insert(o.key);
  EXPECT_EQ(fnOptions, std::set<std::string_view>(FN_INPUT_KEYS.begin(), FN_INPUT_KEYS.end()));
  EXPECT_EQ(FN_INPUT_KEYS.front(), "fnKey1");
  EXPECT_EQ(FN_INPUT_KEYS.back(), "fnCustom");
  EXPECT_FALSE(usesFnChoices(optionDefOf(OptionId::fnProgram)));
}

TEST(DeviceKeys, TwentyFourParametersAndElevenOptions) {
  std::set<std::string_view> seen;
  int params = 0, options = 0;
  for (std::string_view k : DEVICE_KEYS) {
    // A repeated key would otherwise inflate the counts checked after the loop.
    EXPECT_TRUE(seen.insert(k).second) << k;
    if (paramId(k)) {
      ++params;
    } else if (optionId(k)) {
      ++options;
    } else {
      ADD_FAILURE() << k << " is neither a parameter nor an option";
    }
  }
  EXPECT_EQ(DEVICE_KEYS.size(), 35u);
  EXPECT_EQ(params, 24);
  EXPECT_EQ(options, 11);
  EXPECT_TRUE(DEVICE_KEYS.contains("breathFeel"));
  EXPECT_TRUE(DEVICE_KEYS.contains("toneKey"));
  for (std::string_view k : {"noises", "articulation", "vibStyle", "reverb"}) EXPECT_FALSE(DEVICE_KEYS.contains(k)) << k;
}

TEST(ToneKeys, AreTheToneKeyChoicesInOrder) {
  const OptionDef& row = optionDefOf(OptionId::toneKey);
  // Stops the test on a length mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(row.choices.size(), TONE_KEYS.size());
  for (std::size_t i = 0; i < TONE_KEYS.size(); ++i) EXPECT_EQ(row.choices[i].value, TONE_KEYS[i]);
}

TEST(ToneState, ChangingTheKeyKeepsOctaveAndExtraSemitones) {
  struct Case {
    const char* key;
    int transpose;
    int base, octave, extra;
    const char* newKey;
    int newTranspose;
  };
  // Each transpose is base + 12 * octave + extra. D at 14 is 2 + 12 + 0, and G, whose base is -5,
  // then gives -5 + 12 + 0 = 7. C at 6 becomes octave 1 with extra -6, so G gets -5 + 12 - 6 = 1.
  const Case cases[] = {
      {"C", 0, 0, 0, 0, "D", 2},
      {"D", 14, 2, 1, 0, "G", 7},      // an octave above D keeps the octave on G
      {"C", 6, 0, 1, -6, "G", 1},      // half an octave rounds away from zero
      {"C", -6, 0, -1, 6, "F", -1},
      {"G", -4, -5, 0, 1, "Gb", 7},    // one extra semitone stays on top
      {"C", 24, 0, 2, 0, "Gb", 24},    // clamped to two octaves
      {"Gb", -18, 6, -2, 0, "G", -24}, // clamped below
      {"H", 3, 0, 0, 3, "A", 0},       // an unknown key has no preset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.transpose));
    ToneState s(c.key, c.transpose);
    EXPECT_EQ(s.base(), c.base);
    EXPECT_EQ(s.octave(), c.octave);
    EXPECT_EQ(s.extra(), c.extra);
    EXPECT_EQ(s.withKey(c.newKey), ToneState(c.newKey, c.newTranspose));
  }
}

TEST(ToneState, ShiftingStaysWithinTwoOctaves) {
  ToneState s("D", 2);
  EXPECT_EQ(s.shifted(1), ToneState("D", 14));
  EXPECT_EQ(s.shifted(-2), ToneState("D", -22));
  // A shift past the limit gives no result, whereas withKey clamps: 2 + 24 = 26 and 2 - 36 = -34
  // both fall outside -24 to 24.
  EXPECT_FALSE(s.shifted(2));
  EXPECT_FALSE(s.shifted(-3));
  EXPECT_EQ(ToneState("C", 0).shifted(2), ToneState("C", 24));
}

TEST(ToneState, ReadsFromAndWritesBackToTheStore) {
  Config cfg;
  EXPECT_EQ(ToneState(cfg), ToneState("C", 0));
  cfg.apply(Json{{"toneKey", "Eb"}, {"transpose", 15}});
  ToneState s(cfg);
  EXPECT_EQ(s, ToneState("Eb", 15));

  // 15 is Eb's base of 3 plus one octave, so moving to A gives -3 + 12 = 9.
  Json v = s.withKey("A").values();
  EXPECT_EQ(v, (Json{{"toneKey", "A"}, {"transpose", 9.0}}));
  // A second, untouched store shows that values() carries all that is needed to restore the state.
  Config other;
  auto r = other.apply(v);
  EXPECT_TRUE(r.rejected.empty());
  EXPECT_EQ(other.option("toneKey"), "A");
  EXPECT_EQ(other.get(ParamId::transpose), 9);  // the batch's own value, not the key's preset -3
}

}  // namespace
}  // namespace ondrel
