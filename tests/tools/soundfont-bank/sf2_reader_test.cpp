#include "sf2_reader.h"

#include <gtest/gtest.h>

#include "soundfont-bank/sf2_fixture.h"
#include "support/temp_dir.h"

namespace ondrel::sfbank {
namespace {

using testing::buildSf2;
using testing::Sf2FixtureHolder;
using testing::Sf2FixtureSample;
using testing::sf2Range;
using testing::sf2Signed;

// A preset with a global zone (attenuation, coarse tune), a loud zone and a
// soft one, both playing an instrument whose global zone sets a fine tune
// and whose zones are a stereo pair and a mono sample.
std::string fixtureFile() {
  Sf2FixtureSample left{"Sax C4(L)", {100, -200, 300, -400, 500, -600}, 1, 5, 32000, 60, -7, 4, 1};
  Sf2FixtureSample right{"Sax C4(R)", {1, 2, 3, 4, 5, 6}, 1, 5, 32000, 60, -7, 2, 0};
  Sf2FixtureSample mono{"Sax G4", {32767, -32768, 0, 16384, 0, 0, 0, 0}, 2, 7, 44100, 67, 0, 1, 0};
  Sf2FixtureHolder instrument{"Sax", 0, 0, {
      {sf2Signed(52, 12)},  // global: fine tune
      {sf2Range(43, 0, 62), sf2Signed(58, 61), sf2Signed(17, -500), sf2Signed(0, 1), sf2Signed(3, -1), {54, 1}, {53, 0}},
      {sf2Range(43, 0, 62), sf2Signed(58, 61), sf2Signed(17, 500), {54, 1}, {53, 1}},
      {sf2Range(43, 63, 127), sf2Signed(52, -20), sf2Signed(48, 30), {54, 3}, {53, 2}},
  }};
  Sf2FixtureHolder preset{"Test Sax", 65, 0, {
      {sf2Signed(48, 40), sf2Signed(51, 1)},  // global: 4 dB, +1 semitone
      {sf2Range(43, 40, 90), sf2Range(44, 100, 127), {41, 0}},
      {sf2Range(44, 0, 99), sf2Signed(48, 100), {41, 0}},
  }};
  Sf2FixtureHolder other{"Other", 0, 0, {{{41, 0}}}};
  return buildSf2({preset, other}, {instrument}, {left, right, mono});
}

TEST(Sf2Reader, ResolvesPresetAndInstrumentZones) {
  ondrel::testing::TempDir dir;
  auto path = dir.write("fixture.sf2", fixtureFile());
  SoundFont sf = SoundFont::open(path);
  ASSERT_EQ(sf.presets().size(), 2u);
  EXPECT_EQ(sf.presets()[0].name, "Test Sax");
  EXPECT_EQ(sf.presets()[0].program, 65);

  std::vector<Sf2Zone> zones = sf.presetZones(0, 65);
  ASSERT_EQ(zones.size(), 6u);  // two preset zones × three instrument zones

  const Sf2Zone& l = zones[0];
  EXPECT_EQ(l.sampleName, "Sax C4(L)");
  EXPECT_EQ(l.keyLo, 40);  // preset 40-90 ∩ instrument 0-62
  EXPECT_EQ(l.keyHi, 62);
  EXPECT_EQ(l.velLo, 100);
  EXPECT_EQ(l.velHi, 127);
  EXPECT_EQ(l.rootKey, 61);                   // overriding root key
  EXPECT_DOUBLE_EQ(l.tuneCents, 100 + 12 - 7);  // coarse (preset) + fine (instrument global) + correction
  EXPECT_DOUBLE_EQ(l.recordedPitch(), 61 - 1.05);
  EXPECT_DOUBLE_EQ(l.attenuationDb, 4.0);
  EXPECT_EQ(l.pan, -500);
  EXPECT_EQ(l.sampleType, 4);
  EXPECT_EQ(l.start, 1);                      // start offset +1
  EXPECT_EQ(l.end, 6);
  EXPECT_EQ(l.loopStart, 1);
  EXPECT_EQ(l.loopEnd, 4);                    // end-loop offset -1
  EXPECT_EQ(l.sampleModes, 1);

  const Sf2Zone& g = zones[2];
  EXPECT_EQ(g.keyLo, 63);
  EXPECT_EQ(g.keyHi, 90);
  EXPECT_EQ(g.rootKey, 67);                   // the sample's own pitch
  EXPECT_DOUBLE_EQ(g.tuneCents, 100 - 20);    // a local fine tune replaces the global one
  EXPECT_DOUBLE_EQ(g.attenuationDb, 7.0);
  EXPECT_EQ(g.sampleRate, 44100u);

  const Sf2Zone& soft = zones[3];
  EXPECT_EQ(soft.velHi, 99);
  EXPECT_DOUBLE_EQ(soft.attenuationDb, 10.0);  // a local value replaces the preset's global one

  std::vector<float> pts = sf.readPoints(g);
  ASSERT_EQ(pts.size(), 8u);
  EXPECT_FLOAT_EQ(pts[0], 32767 / 32768.0f);
  EXPECT_FLOAT_EQ(pts[1], -1.0f);
  EXPECT_FLOAT_EQ(pts[3], 0.5f);
  std::vector<float> lp = sf.readPoints(l);
  ASSERT_EQ(lp.size(), 5u);
  EXPECT_FLOAT_EQ(lp[0], -200 / 32768.0f);
}

TEST(Sf2Reader, RefusesBrokenFiles) {
  ondrel::testing::TempDir dir;
  std::string good = fixtureFile();
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string wrongForm = good;
  wrongForm.replace(8, 4, "WAVE");
  std::string truncated = good.substr(0, good.size() - 60);
  std::vector<Case> cases = {
      {"empty", ""},
      {"not RIFF", std::string(64, 'x')},
      {"RIFF but not a SoundFont", wrongForm},
      {"truncated preset data", truncated},
  };
  for (const Case& c : cases) {
    auto path = dir.write("broken.sf2", c.bytes);
    EXPECT_THROW(SoundFont::open(path), Sf2Error) << c.what;
  }
  EXPECT_THROW(SoundFont::open(dir / "missing.sf2"), Sf2Error);

  SoundFont sf = SoundFont::open(dir.write("good.sf2", good));
  EXPECT_THROW(sf.presetZones(0, 66), Sf2Error);   // no such preset
  EXPECT_THROW(sf.presetZones(1, 65), Sf2Error);   // another bank

  // A sample whose end lies past the sample data.
  Sf2FixtureSample s{"Long", {1, 2, 3, 4}, 0, 2, 32000, 60, 0, 1, 0};
  Sf2FixtureHolder inst{"I", 0, 0, {{sf2Signed(1, 500), {53, 0}}}};
  Sf2FixtureHolder pre{"P", 1, 0, {{{41, 0}}}};
  SoundFont bad = SoundFont::open(dir.write("bad.sf2", buildSf2({pre}, {inst}, {s})));
  EXPECT_THROW(bad.presetZones(0, 1), Sf2Error);
}

}  // namespace
}  // namespace ondrel::sfbank
