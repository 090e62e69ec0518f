/*
 * Builds voicings from small JSON manifests and checks the values they end up with. A missing or
 * wrongly typed value gives the default, and so does a section of the wrong kind. A number out of
 * range is treated by field: frequencies, the shift and the written offset are clamped to the
 * nearest limit, while a fold note is dropped.
 */
#include "common/json_read.h"
#include "engine/voicing/voicing.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// The folds test false while unset; once set they compare equal to a note number.
void expectDefaults(const Voicing& v) {
  EXPECT_EQ(v.bodyHz, 800);
  EXPECT_EQ(v.buzzHz, 4500);
  EXPECT_EQ(v.airHz, 8000);
  EXPECT_EQ(v.noiseHz, 2600);
  EXPECT_EQ(v.noisePeakHz, 5500);
  EXPECT_EQ(v.exciteLowHz, 1200);
  EXPECT_EQ(v.exciteHighHz, 2200);
  EXPECT_EQ(v.shiftSemis, 0);
  EXPECT_FALSE(v.foldLow);
  EXPECT_FALSE(v.foldHigh);
  EXPECT_EQ(v.writtenOffset, 9);
}

TEST(Voicing, DefaultsWhereNothingUsableIsGiven) {
  expectDefaults(Voicing());
  // Numbers in quotes are not parsed: a shift of "2" still leaves 0. The last text has no object
  // at its root at all.
  for (const char* text : {
           R"({})",
           R"({"id": "alto"})",
           R"({"voicing": [1, 2], "play": "fast", "range": 3})",
           R"({"voicing": {"bodyHz": "800", "airHz": null}, "play": {"shiftSemis": "2", "foldLow": "40"},
              "range": {"writtenOffset": [2]}})",
           R"([1, 2, 3])",
       }) {
    SCOPED_TRACE(text);
    expectDefaults(Voicing(Json::parse(text)));
  }
}

TEST(Voicing, FrequenciesAreClampedIntoTheirRanges) {
  struct Case {
    const char* key;
    double value;
    double Voicing::*field;
    double expected;
  };
  // Most values lie outside a limit: 2999.5 rises to 3000 and 1e9 falls to 9000, while 640 is
  // inside and must pass unchanged.
  const Case cases[] = {
      {"bodyHz", 50, &Voicing::bodyHz, 150},         {"bodyHz", 5000, &Voicing::bodyHz, 3000},
      {"bodyHz", 640, &Voicing::bodyHz, 640},        {"buzzHz", 100, &Voicing::buzzHz, 1500},
      {"buzzHz", 1e9, &Voicing::buzzHz, 9000},       {"airHz", 20000, &Voicing::airHz, 16000},
      {"airHz", 2999.5, &Voicing::airHz, 3000},      {"noiseHz", -1, &Voicing::noiseHz, 300},
      {"noiseHz", 9001, &Voicing::noiseHz, 9000},    {"noisePeakHz", 999, &Voicing::noisePeakHz, 1000},
      {"noisePeakHz", 13000, &Voicing::noisePeakHz, 12000}, {"exciteLowHz", 150, &Voicing::exciteLowHz, 200},
      {"exciteLowHz", 7000, &Voicing::exciteLowHz, 6000},   {"exciteHighHz", 200, &Voicing::exciteHighHz, 300},
      {"exciteHighHz", 9500, &Voicing::exciteHighHz, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    Voicing v(Json{{"voicing", {{c.key, c.value}}}});
    EXPECT_EQ(v.*c.field, c.expected);
  }
  // A boolean counts as a number (and is then clamped).
  EXPECT_EQ(Voicing(Json{{"voicing", {{"bodyHz", true}}}}).bodyHz, 150);
}

TEST(Voicing, ShiftFoldAndWrittenOffset) {
  auto play = [](Json section) { return Voicing(Json{{"play", section}}); };
  // The shift rounds to the nearest semitone with halves away from zero, so 2.5 gives 3 and -2.5
  // gives -3, where rounding to even would give 2 and -2.
  EXPECT_EQ(play({{"shiftSemis", -40}}).shiftSemis, -36);
  EXPECT_EQ(play({{"shiftSemis", 1.5}}).shiftSemis, 2);
  EXPECT_EQ(play({{"shiftSemis", -0.5}}).shiftSemis, -1);
  EXPECT_EQ(play({{"shiftSemis", 2.5}}).shiftSemis, 3);
  EXPECT_EQ(play({{"shiftSemis", -2.5}}).shiftSemis, -3);
  EXPECT_EQ(play({{"shiftSemis", 99.4}}).shiftSemis, 36);

  // A fold is cut to a whole note, so 120.5 is kept as 120 while 121 is refused. The upper limits
  // differ: 120 for the low fold, 127 for the high one.
  EXPECT_FALSE(play({{"foldLow", 8}}).foldLow);
  EXPECT_FALSE(play({{"foldLow", 121}}).foldLow);
  EXPECT_FALSE(play({{"foldLow", 1e300}}).foldLow);
  EXPECT_EQ(play({{"foldLow", 40.9}}).foldLow, 40);
  EXPECT_EQ(play({{"foldLow", 12}}).foldLow, 12);
  EXPECT_EQ(play({{"foldLow", 120.5}}).foldLow, 120);
  EXPECT_EQ(play({{"foldHigh", 127}}).foldHigh, 127);
  EXPECT_FALSE(play({{"foldHigh", 128}}).foldHigh);
  EXPECT_FALSE(play({{"foldHigh", 11.9}}).foldHigh);

  auto range = [](Json section) { return Voicing(Json{{"range", section}}); };
  // Unlike the shift, the offset drops its fraction toward zero: -2.7 gives -2, not -3.
  EXPECT_EQ(range({{"writtenOffset", -2.7}}).writtenOffset, -2);
  EXPECT_EQ(range({{"writtenOffset", 2.7}}).writtenOffset, 2);
  EXPECT_EQ(range({{"writtenOffset", 50}}).writtenOffset, 36);
  EXPECT_EQ(range({{"writtenOffset", -1e300}}).writtenOffset, -36);
  // An explicit 0 is kept and does not fall back to 9.
  EXPECT_EQ(range({{"writtenOffset", 0}}).writtenOffset, 0);
  EXPECT_EQ(Voicing(Json{{"play", {{"shiftSemis", 2}}}}).writtenOffset, 9) << "missing range section";
}

TEST(Voicing, ReadsAWholeManifestInEitherJsonForm) {
  const char* text = R"({"id": "tenor", "voicing": {"bodyHz": 640, "noiseHz": 2100, "other": 1},
      "play": {"shiftSemis": -12, "foldLow": 44, "foldHigh": 90}, "range": {"writtenOffset": 14}})";
  // Both JSON types must read alike. The unknown key is ignored, and buzzHz, not given, keeps its
  // default beside its given neighbours.
  for (const Voicing& v : {Voicing(Json::parse(text)), Voicing(OrderedJson::parse(text))}) {
    EXPECT_EQ(v.bodyHz, 640);
    EXPECT_EQ(v.noiseHz, 2100);
    EXPECT_EQ(v.buzzHz, 4500);
    EXPECT_EQ(v.shiftSemis, -12);
    EXPECT_EQ(v.foldLow, 44);
    EXPECT_EQ(v.foldHigh, 90);
    EXPECT_EQ(v.writtenOffset, 14);
  }
}

}  // namespace
}  // namespace ondrel
