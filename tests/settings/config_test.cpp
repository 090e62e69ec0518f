/*
 * Exercises the settings store on one thread: single writes, batches through apply(), snapshots,
 * the sound reset and loading from a file. Parameters are numbers clamped to a range, and options
 * are texts with a numeric code. The version is the thread running through the tests: it rises by
 * one for each value that set(), setOption() or apply() stores, and stays put when a write is
 * refused. Most tests therefore check the version beside the values, to catch stores that should
 * not have happened.
 */
#include "common/json_read.h"
#include "settings/apply_result.h"
#include "settings/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/temp_dir.h"

namespace ondrel {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Config, FreshStoreHoldsTheDefaults) {
  Config cfg;
  EXPECT_EQ(cfg.version(), 0u);
  EXPECT_EQ(cfg["tuneA4"], 440);
  EXPECT_EQ(cfg.get(ParamId::breathCC), -1);
  EXPECT_EQ(cfg.str().at("vibStyle"), "iowa");
  for (const ParamDef& p : PARAM_DEFS) EXPECT_EQ(cfg.value(p.key), p.def) << p.key;
  auto opts = cfg.str();
  ASSERT_EQ(opts.size(), 15u);
  for (const OptionDef& o : OPTION_DEFS) EXPECT_EQ(opts.at(std::string(o.key)), o.def) << o.key;
  EXPECT_EQ(cfg.optionCode(OptionId::reverb), 4);  // largeHall
  EXPECT_EQ(cfg.optionCode(OptionId::fnKey1), *FN_CODES.find("growl"));
  EXPECT_EQ(cfg.optionCode(OptionId::fnKey2), *FN_CODES.find("fall"));
  EXPECT_EQ(cfg.optionCode(OptionId::fnProgram), 1);  // profiles
}

// Parameters and options are looked up separately: toneKey is an option, so def() does not find
// it, and volumeDb is a parameter, so optionDef() does not. Reading an unknown key as a number
// gives 0, which cannot be told apart from a stored 0; def() can tell.
TEST(Config, UnknownKeysReadAsNothing) {
  Config cfg;
  EXPECT_EQ(cfg["noSuchKey"], 0);
  EXPECT_EQ(cfg.def("noSuchKey"), nullptr);
  EXPECT_EQ(cfg.def("toneKey"), nullptr);
  EXPECT_EQ(cfg.optionDef("noSuchKey"), nullptr);
  EXPECT_EQ(cfg.optionDef("volumeDb"), nullptr);
  EXPECT_FALSE(cfg.option("volumeDb"));
  EXPECT_EQ(cfg.def("bendRange")->max, 48);
  EXPECT_TRUE(cfg.optionDef("vibStyle")->open);
}

// Whole kinds round halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The input
// 0.49999999999999994 is there because adding 0.5 to it yields exactly 1.0 in a double, so
// rounding by floor(x + 0.5) would wrongly store 1. The range holds as well: -1.7 for fnCustomCC
// rounds to -2 but is stored as -1. Other kinds keep their fraction, as 1.234 and 1e-300 show.
TEST(Config, SetClampsToTheRangeAndRoundsWholeKinds) {
  struct Case {
    const char* key;
    double in;
    double stored;
  };
  const Case cases[] = {
      {"transpose", 2.5, 3},      {"transpose", -2.5, -3},   {"transpose", 30, 24},
      {"transpose", -0.5, -1},    {"transpose", 0.49, 0},    {"transpose", 0.49999999999999994, 0},
      {"transpose", -24.4, -24},  {"localOff", 0.5, 1},      {"localOff", 0.49, 0},
      {"localOff", 7, 1},         {"volumeDb", 50, 12},      {"volumeDb", -100, -30},
      {"volumeDb", 1.234, 1.234}, {"bufferFrames", 100, 100}, {"bufferFrames", 1e9, 1024},
      {"fnCustomCC", -1.7, -1},   {"breathCC", 127.5, 128},  {"edge", 1e-300, 1e-300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.in));
    Config cfg;
    // The return value is what was stored, not what was passed in, so a caller can show the
    // corrected number.
    EXPECT_EQ(cfg.set(c.key, c.in), c.stored);
    EXPECT_EQ(cfg[c.key], c.stored);
    EXPECT_EQ(cfg.version(), 1u);
  }
}

TEST(Config, OptionTextFollowsEveryWrite) {
  Config cfg;
  std::array<char, kOptionTextMax> buf{};
  // The buffer is not terminated for the caller, so the returned length decides how much of it
  // counts; older bytes may follow.
  auto text = [&](OptionId id) { return std::string(buf.data(), cfg.optionText(id, buf).value()); };
  EXPECT_EQ(text(OptionId::vibStyle), "iowa");
  ASSERT_TRUE(cfg.setOption("vibStyle", "my-own_set2"));
  EXPECT_EQ(text(OptionId::vibStyle), "my-own_set2");
  // A custom id has no place in the list of choices, so its code is -1 and only the text tells one
  // custom id from another.
  EXPECT_EQ(cfg.optionCode(OptionId::vibStyle), -1);
  cfg.apply(Json{{"reverb", "plate"}});
  EXPECT_EQ(text(OptionId::reverb), "plate");
  cfg.resetSound();
  EXPECT_EQ(text(OptionId::vibStyle), "iowa");
  EXPECT_EQ(text(OptionId::reverb), std::string(optionDefOf(OptionId::reverb).def));
}

// Rounding -0.3 gives -0.0, which compares equal to 0. Only the sign bit and the printed form,
// "-0.0" against "0.0", show the difference.
TEST(Config, WholeKindsNeverStoreNegativeZero) {
  Config cfg;
  cfg.set("transpose", -0.3);
  EXPECT_FALSE(std::signbit(cfg.get(ParamId::transpose)));
  EXPECT_EQ(cfg.snapshot(true)["transpose"].dump(), "0.0");
}

TEST(Config, SetRefusesNonFiniteValuesAndUnknownKeys) {
  Config cfg;
  cfg.set(ParamId::volumeDb, -6);
  // The second call uses a whole kind, so the check for finite values must hold on the rounding
  // path too, and with either form of key.
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_FALSE(cfg.set("volumeDb", bad));
    EXPECT_FALSE(cfg.set(ParamId::transpose, bad));
  }
  EXPECT_FALSE(cfg.set("noSuchKey", 1));
  EXPECT_FALSE(cfg.set("reverb", 1));
  // Only the first set() counted; the refused writes left no trace in the version.
  EXPECT_EQ(cfg.version(), 1u);
  EXPECT_EQ(cfg.get(ParamId::volumeDb), -6);
  EXPECT_EQ(cfg.set("volumeDb", -6), -6);  // an unchanged value still counts as a change
  EXPECT_EQ(cfg.version(), 2u);
}

// A custom id is 1 to 40 ASCII letters, digits, underscores or hyphens. The cases test the limit
// from both sides, 40 and 41, and refuse spaces, dots, slashes, line ends and bytes outside ASCII.
TEST(Config, OpenChoiceRule) {
  const std::string forty(40, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"zkv_rmgt", true}, {"My-Set_02", true}, {forty, true},  {forty + "a", false}, {"", false},
      {"a b", false},     {"a.b", false},     {"../x", false}, {"ab\r\n", false},    {"é", false},
      {"\xE2\x80\x94", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Config::openChoiceOK(c.text), c.ok) << c.text;
}

TEST(Config, SetOptionChecksTheChoicesAndPublishesCodes) {
  Config cfg;
  EXPECT_TRUE(cfg.setOption("vibStyle", "my_set-2"));
  EXPECT_EQ(cfg.option("vibStyle"), "my_set-2");
  EXPECT_EQ(cfg.optionCode(OptionId::vibStyle), -1);
  EXPECT_TRUE(cfg.setOption("vibStyle", "zkv"));
  // Codes are positions in the list of choices counted from 0: iowa, zkv_alto, zkv gives 2.
  EXPECT_EQ(cfg.optionCode(OptionId::vibStyle), 2);
  EXPECT_TRUE(cfg.setOption("fnKey1", "octUp"));
  EXPECT_EQ(cfg.optionCode(OptionId::fnKey1), *FN_CODES.find("octUp"));
  EXPECT_TRUE(cfg.setOption("reverb", "largeHall"));  // unchanged, still a change
  // Four accepted writes: two for vibStyle, one for fnKey1 and one for reverb.
  EXPECT_EQ(cfg.version(), 4u);

  EXPECT_FALSE(cfg.setOption("vibStyle", "with space"));
  EXPECT_FALSE(cfg.setOption("vibStyle", ""));
  EXPECT_FALSE(cfg.setOption("vibStyle", std::string(41, 'z')));
  EXPECT_FALSE(cfg.setOption("reverb", "myRoom"));  // only vibStyle is open
  EXPECT_FALSE(cfg.setOption("reverb", "Plate"));
  EXPECT_FALSE(cfg.setOption("volumeDb", "1"));
  EXPECT_FALSE(cfg.setOption("noSuchKey", "x"));
  EXPECT_EQ(cfg.version(), 4u);
  EXPECT_EQ(cfg.option("vibStyle"), "zkv");
  EXPECT_EQ(cfg.option("reverb"), "largeHall");
}

TEST(ConfigApply, AnOptionBringsItsPreset) {
  Config cfg;
  auto r = cfg.apply(Json{{"toneKey", "D"}});
  // D lies two semitones above C, so its preset sets transpose to 2. The preset's values are
  // listed in the result like values the caller sent.
  EXPECT_EQ(r.applied, (Json{{"toneKey", "D"}, {"transpose", 2.0}}));
  EXPECT_TRUE(r.rejected.empty());
  EXPECT_EQ(cfg.get(ParamId::transpose), 2);
  EXPECT_EQ(cfg.version(), 2u);

  r = cfg.apply(Json{{"articulation", "smooth"}});
  // The option itself plus nine preset parameters. Each is a store of its own, which takes the
  // version from 2 to 12.
  EXPECT_EQ(r.applied.size(), 10u);
  EXPECT_EQ(cfg.get(ParamId::endTaperMs), 380);
  EXPECT_EQ(cfg.get(ParamId::legatoDipDb), 1.0);
  EXPECT_EQ(cfg.version(), 12u);

  r = cfg.apply(Json{{"vibStyle", "custom1"}});  // an open id has no preset
  EXPECT_EQ(r.applied, (Json{{"vibStyle", "custom1"}}));
  EXPECT_EQ(cfg.version(), 13u);
}

// A preset fills in only the parameters the batch does not name. Otherwise the result would depend
// on which of the two was stored last.
TEST(ConfigApply, AParameterInTheBatchWinsOverThePreset) {
  Config cfg;
  cfg.set(ParamId::transpose, 7);
  auto r = cfg.apply(Json{{"toneKey", "D"}, {"transpose", 5}});
  EXPECT_EQ(r.applied, (Json{{"toneKey", "D"}, {"transpose", 5.0}}));
  EXPECT_EQ(cfg.get(ParamId::transpose), 5);
  // One for the set() and two for the batch. The preset's transpose of 2 is never stored in
  // passing, or this would be 4.
  EXPECT_EQ(cfg.version(), 3u);

  // Naming the parameter is enough to hold the preset back, even though its value is rejected.
  r = cfg.apply(Json{{"toneKey", "E"}, {"transpose", "five"}});
  EXPECT_EQ(r.applied, (Json{{"toneKey", "E"}}));
  EXPECT_EQ(r.rejected, (std::map<std::string, std::string>{{"transpose", "cần một số"}}));
  EXPECT_EQ(cfg.get(ParamId::transpose), 5);  // neither the preset 4 nor anything else
  EXPECT_EQ(cfg.option("toneKey"), "E");
}

TEST(ConfigApply, RejectionTexts) {
  struct Case {
    const char* key;
    Json value;
    const char* message;
  };
  // Option messages list the choices in order; for vibStyle they name only the fixed ones,
  // although custom ids are accepted too. A number given as text must be used up completely:
  // spaces, units and hex are refused, as are nan, inf and 1e999, which is too large for a double.
  // Keys and choices are case-sensitive.
  const Case cases[] = {
      {"toneKey", "H", "giá trị hợp lệ: C, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B"},
      {"toneKey", "d", "giá trị hợp lệ: C, Db, D, Eb, E, F, Gb, G, Ab, A, Bb, B"},
      {"vibStyle", "two words", "giá trị hợp lệ: iowa, zkv_alto, zkv, zkv_qh, zkv_rmgt"},
      {"vibStyle", 3, "giá trị hợp lệ: iowa, zkv_alto, zkv, zkv_qh, zkv_rmgt"},
      {"reverb", 3, "giá trị hợp lệ: smallRoom, mediumRoom, largeRoom, mediumHall, largeHall, plate, cathedral"},
      {"noteDisplay", nullptr, "giá trị hợp lệ: concert, eb"},
      {"fnProgram", Json::array({"none"}), "giá trị hợp lệ: none, profiles"},
      {"fnKey3", "profiles",
       "giá trị hợp lệ: none, growl, sharp, flat, octUp, octDown, vibrato, fall, nextProfile, prevProfile"},
      {"noSuchKey", 1, "không có tham số này"},
      {"VolumeDb", 1, "không có tham số này"},
      {"volumeDb", nullptr, "cần một số"},
      {"volumeDb", "nan", "cần một số"},
      {"volumeDb", "inf", "cần một số"},
      {"volumeDb", "-infinity", "cần một số"},
      {"volumeDb", "1e999", "cần một số"},
      {"volumeDb", " 3", "cần một số"},
      {"volumeDb", "3 ", "cần một số"},
      {"volumeDb", "3dB", "cần một số"},
      {"volumeDb", "0x10", "cần một số"},
      {"volumeDb", "", "cần một số"},
      {"volumeDb", Json::array({1}), "cần một số"},
      {"volumeDb", Json::object(), "cần một số"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    Config cfg;
    auto r = cfg.apply(Json{{c.key, c.value}});
    EXPECT_EQ(r.applied, Json::object());
    EXPECT_EQ(r.rejected, (std::map<std::string, std::string>{{c.key, c.message}}));
    EXPECT_EQ(cfg.version(), 0u);
    // Comparing with a fresh store also catches a refused key that changed some other value.
    EXPECT_EQ(cfg.snapshot(true), Config().snapshot(true));
  }
}

TEST(ConfigApply, ParameterValueForms) {
  struct Case {
    const char* key;
    Json value;
    double stored;
  };
  // Booleans count as 1 and 0, and text may carry a plus sign or an exponent. The last case is the
  // largest unsigned 64-bit number: read as signed it would turn into -1, which breathCC accepts,
  // so it must be clamped to 128 as a large positive value.
  const Case cases[] = {
      {"localOff", true, 1},        {"autoVibrato", false, 0}, {"volumeDb", "-3.5", -3.5},
      {"volumeDb", "+2", 2},        {"volumeDb", "1e1", 10},   {"volumeDb", 100, 12},
      {"volumeDb", -7.25, -7.25},   {"transpose", 2.5, 3},     {"transpose", "-2.5", -3},
      {"bendRange", 0, 1},          {"breathCC", 18446744073709551615ull, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    Config cfg;
    auto r = cfg.apply(Json{{c.key, c.value}});
    EXPECT_TRUE(r.rejected.empty());
    // The result reports the value after clamping and rounding: 100 for volumeDb comes back as 12.
    EXPECT_EQ(r.applied, (Json{{c.key, c.stored}}));
    EXPECT_EQ(cfg[c.key], c.stored);
    EXPECT_EQ(cfg.version(), 1u);
  }
}

TEST(ConfigApply, TheAcceptedPartOfAMixedBatchIsStored) {
  Config cfg;
  auto r = cfg.apply(Json{{"noises", "off"}, {"reverb", "plate"}, {"echoMix", 20}, {"volumeDb", "loud"},
                          {"bogus", 1}, {"airDb", -60}});
  // The noises preset sets keyNoiseDb and inhaleDb to -90, but airDb keeps the batch's own -60.
  // The two rejected keys do not undo the accepted ones.
  EXPECT_EQ(r.applied, (Json{{"noises", "off"}, {"keyNoiseDb", -90.0}, {"inhaleDb", -90.0}, {"airDb", -60.0},
                             {"reverb", "plate"}, {"echoMix", 20.0}}));
  EXPECT_EQ(r.rejected,
            (std::map<std::string, std::string>{{"volumeDb", "cần một số"}, {"bogus", "không có tham số này"}}));
  EXPECT_EQ(cfg.version(), 6u);  // noises, two presets, airDb, reverb, echoMix
  EXPECT_EQ(cfg.optionCode(OptionId::reverb), 5);
  EXPECT_EQ(cfg.optionCode(OptionId::noises), 0);
}

TEST(ConfigApply, NonObjectsApplyNothing) {
  Config cfg;
  for (const Json& j : {Json(nullptr), Json::array({1, 2}), Json("toneKey"), Json(3)}) {
    auto r = cfg.apply(j);
    EXPECT_EQ(r.applied, Json::object());
    // Without an object there is no key to hang a message on, so nothing is reported as rejected;
    // a caller that needs to tell has to check the type itself.
    EXPECT_TRUE(r.rejected.empty());
  }
  EXPECT_EQ(cfg.version(), 0u);
}

TEST(ConfigSnapshot, KeysWithAndWithoutDeviceKeys) {
  Config cfg;
  cfg.apply(Json{{"toneKey", "F"}, {"echoMix", 12}, {"vibStyle", "mine"}});
  Json sound = cfg.snapshot(false);
  int numbers = 0, texts = 0;
  for (const auto& [k, v] : sound.items()) {
    EXPECT_FALSE(DEVICE_KEYS.contains(k)) << k;
    (v.is_number_float() ? numbers : texts)++;
  }
  // 75 parameters and 4 options make up the sound. The full snapshot has 114 keys, 15 of them
  // options, so the 35 device keys are 24 parameters and 11 options. Parameters must come out as
  // floating-point numbers: an integer would be counted among the texts here.
  EXPECT_EQ(sound.size(), 79u);
  EXPECT_EQ(numbers, 75);
  EXPECT_EQ(texts, 4);
  for (const char* k : {"reverb", "vibStyle", "noises", "articulation"}) EXPECT_TRUE(sound[k].is_string()) << k;
  EXPECT_FALSE(sound.contains("transpose"));
  EXPECT_FALSE(sound.contains("toneKey"));
  EXPECT_EQ(sound["echoMix"], 12.0);
  EXPECT_EQ(sound["vibStyle"], "mine");

  Json all = cfg.snapshot(true);
  EXPECT_EQ(all.size(), 114u);
  // Not set directly: toneKey F brought it as a preset, five semitones above C.
  EXPECT_EQ(all["transpose"], 5.0);
  EXPECT_EQ(all["toneKey"], "F");
}

TEST(ConfigSnapshot, AppliedBackIntoAFreshStoreGivesTheSameStore) {
  Config a;
  a.apply(Json{{"toneKey", "Bb"}, {"transpose", 10}, {"articulation", "natural"}, {"releaseMs", 44.5},
               {"vibStyle", "own_set"}, {"fnElev", "octUp"}, {"localOff", 1}});
  Config b;
  // A full snapshot names every parameter, so no preset can overwrite one on the way in. That is
  // why 44.5 for releaseMs survives being applied together with an articulation. Versions are not
  // compared, since the two stores took different numbers of steps.
  auto r = b.apply(a.snapshot(true));
  EXPECT_TRUE(r.rejected.empty());
  EXPECT_EQ(b.snapshot(true), a.snapshot(true));
  for (int i = 0; i < kOptionCount; ++i)
    EXPECT_EQ(b.optionCode(static_cast<OptionId>(i)), a.optionCode(static_cast<OptionId>(i))) << OPTION_KEYS[i];
}

TEST(ConfigReset, RestoresTheSoundAndKeepsDeviceKeys) {
  Config cfg;
  cfg.apply(Json{{"transpose", 7}, {"noises", "off"}, {"articulation", "smooth"}, {"reverb", "plate"},
                 {"echoMix", 30}, {"vibStyle", "zkv"}, {"volumeDb", -6}, {"fnKey1", "octUp"}, {"breathFeel", "H2"}});
  Json deviceBefore = cfg.snapshot(true);
  std::uint64_t v = cfg.version();

  cfg.resetSound();
  // A reset counts as a single change however many values it restores, unlike apply(), which
  // counts each value.
  EXPECT_EQ(cfg.version(), v + 1);
  EXPECT_EQ(cfg.snapshot(false), Config().snapshot(false));
  EXPECT_EQ(cfg.option("noises"), "natural");
  // The preset for noises "off" had moved these levels; the reset returns the parameters to their
  // own defaults along with the option.
  EXPECT_EQ(cfg.get(ParamId::keyNoiseDb), -29);
  EXPECT_EQ(cfg.get(ParamId::inhaleDb), -38);
  EXPECT_EQ(cfg.get(ParamId::airDb), -44);
  EXPECT_EQ(cfg.option("articulation"), "crisp");
  EXPECT_EQ(cfg.get(ParamId::endTaperMs), 240);  // presets are not applied by a reset
  EXPECT_EQ(cfg.optionCode(OptionId::reverb), 4);
  EXPECT_EQ(cfg.optionCode(OptionId::vibStyle), 0);

  Json all = cfg.snapshot(true);
  // Device keys describe the player's setup and not the sound, so they must come through the reset
  // exactly as they were.
  for (std::string_view k : DEVICE_KEYS) EXPECT_EQ(all[std::string(k)], deviceBefore[std::string(k)]) << k;
  EXPECT_EQ(cfg.get(ParamId::transpose), 7);
  EXPECT_EQ(cfg.get(ParamId::breathGamma), 1.7);
  EXPECT_EQ(cfg.optionCode(OptionId::fnKey1), *FN_CODES.find("octUp"));
}

TEST(ConfigLoad, AppliesTheObjectInAFile) {
  ondrel::testing::TempDir dir;
  auto path = dir.write("settings.json", R"({"volumeDb": -6, "noises": "close", "bogus": 1, "transpose": "x"})");
  Config cfg;
  // Googletest allows one stdout capture at a time, so each start must be matched by
  // GetCapturedStdout() before the next.
  CaptureStdout();
  cfg.load(path);
  // A key or value that apply() rejects is dropped without a message, and the rest of the file
  // still takes effect.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(cfg.get(ParamId::volumeDb), -6);
  EXPECT_EQ(cfg.option("noises"), "close");
  // The file names only noises; the -15 comes from its preset, so loading follows the same rules
  // as apply().
  EXPECT_EQ(cfg.get(ParamId::keyNoiseDb), -15);
  EXPECT_EQ(cfg.get(ParamId::transpose), 0);
}

TEST(ConfigLoad, AnUnreadableFileChangesNothingAndSaysSo) {
  ondrel::testing::TempDir dir;
  // Covers no file, a syntax error, valid JSON that is not an object, no content and a path that
  // is not a file. All give the same message, and load() must not throw for any of them.
  const std::filesystem::path paths[] = {
      dir / "missing.json",
      dir.write("broken.json", R"({"volumeDb": -6,)"),
      dir.write("array.json", R"([{"volumeDb": -6}])"),
      dir.write("empty.json", ""),
      dir.path(),  // a folder
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    // A new store for each path, so a version of 0 shows that this very load stored nothing.
    Config cfg;
    CaptureStdout();
    cfg.load(path);
    EXPECT_EQ(GetCapturedStdout(), "! could not read config " + path.string() + "\n");
    EXPECT_EQ(cfg.version(), 0u);
    EXPECT_EQ(cfg.get(ParamId::volumeDb), 0);
  }
}

}  // namespace
}  // namespace ondrel
