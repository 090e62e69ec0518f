#include "note_builder.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "audio_math.h"
#include "soundfont-bank/sf2_fixture.h"
#include "support/temp_dir.h"

namespace ondrel::sfbank {
namespace {


// A recording as the SoundFont gives it: 32 kHz, a short swell into a
// steady, bright tone at `pitch`, looped over its last `loopSeconds`; the
// fifth harmonic's phase turns once every `turnSeconds`.
Recording synthRecording(double pitch, double seconds = 1.0, double loopSeconds = 0.3, double turnSeconds = 0) {
  Recording r;
  r.name = "Synth";
  r.sampleRate = 32000;
  std::size_t n = static_cast<std::size_t>(seconds * r.sampleRate);
  double f0 = midiToHz(pitch);
  r.points.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / r.sampleRate;
    double env = std::min(1.0, t / 0.05);
    double v = 0;
    for (int h = 1; h <= 12; ++h) {
      double turn = (h == 5 && turnSeconds > 0) ? 2 * std::numbers::pi * t / turnSeconds : 0.0;
      v += std::sin(2 * std::numbers::pi * f0 * h * t + 0.7 * h + turn) / (h == 5 ? 1.0 : h);
    }
    r.points[i] = static_cast<float>(0.3 * env * v);
  }
  r.loopEnd = n - 40;
  r.loopStart = r.loopEnd - static_cast<std::size_t>(loopSeconds * r.sampleRate);
  r.sf2Pitch = pitch;
  r.period = measurePeriod(r.points, r.loopStart, r.loopEnd - r.loopStart, r.sampleRate / f0);
  r.pitch = 69 + 12 * std::log2(r.sampleRate / r.period / 440);
  return r;
}

Recording loopedRecording(double pitch) {
  Recording r = synthRecording(pitch);
  chooseLoop(r, 0.2, 0.6);
  return r;
}

LayerRecipe testRecipe() {
  LayerRecipe r;
  r.tilts = {TiltSpec{-2.5, 12, 1.5}, TiltSpec{}, TiltSpec{2, 9, 1.5}};
  r.stepDb = {-8, -3, 0};
  r.storedRms = 0.1;
  return r;
}

// Index of the largest circular cross-correlation of a and b over ±range lags.
int bestLag(std::span<const float> a, std::span<const float> b, int range) {
  int best = 0;
  double bestC = -2;
  std::size_t n = a.size();
  for (int lag = -range; lag <= range; ++lag) {
    double c = 0;
    for (std::size_t i = 0; i < n; ++i) c += a[i] * b[(i + n + static_cast<std::size_t>(lag + static_cast<int>(n))) % n];
    if (c > bestC) bestC = c, best = lag;
  }
  return best;
}

double brightness(std::span<const float> x) {  // RMS of the slope over RMS: rises with the upper harmonics
  double d = 0;
  for (std::size_t i = 1; i < x.size(); ++i) d += (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
  return std::sqrt(d / static_cast<double>(x.size())) / rms(x);
}

TEST(NoteBuilder, MakesThreeAlignedLayersAtThePitchOfTheNote) {
  Recording rec = loopedRecording(60.3);
  LayerRecipe recipe = testRecipe();
  for (int midi : {58, 60, 62}) {
    NoteAudio note = buildNote(rec, midi, recipe);
    EXPECT_EQ(note.midi, midi);
    EXPECT_NEAR(note.shiftCents, (midi - 60.3) * 100, 0.5);
    const std::size_t n = note.layers[0].loop.size();
    EXPECT_NEAR(loopPitch(note.layers[1].loop, 48000, midi), midi, 0.005) << midi;  // within half a cent
    EXPECT_EQ(note.cycles, rec.loopCycles);
    EXPECT_GE(static_cast<double>(n) / 48000, 0.2 - 0.01);
    for (int l = 0; l < 3; ++l) {
      const LayerAudio& la = note.layers[static_cast<std::size_t>(l)];
      ASSERT_EQ(la.loop.size(), n);
      EXPECT_NEAR(rms(la.loop), recipe.storedRms, 1e-4);
      // The attack's crossfade runs over samples identical to the loop.
      std::size_t xf = static_cast<std::size_t>(la.attackXfade), at = la.attack.size() - xf;
      for (std::size_t j = 0; j < xf; ++j)
        ASSERT_EQ(la.attack[at + j], la.loop[(static_cast<std::size_t>(la.loopPosAtXfade) + j) % n]);
      // The wrap of the loop is no step.
      double wrap = std::abs(la.loop[0] - la.loop[n - 1]);
      double step = 0;
      for (std::size_t j = 1; j < n; ++j) step = std::max(step, static_cast<double>(std::abs(la.loop[j] - la.loop[j - 1])));
      EXPECT_LE(wrap, step);
      EXPECT_TRUE(la.attackOk);
      ASSERT_FALSE(la.attackCross.empty());
      EXPECT_LT(la.attackCross.back(), static_cast<int>(at));
    }
    // Same phase, brighter and louder from pp to ff.
    for (int l = 0; l < 2; ++l) {
      const auto& lo = note.layers[static_cast<std::size_t>(l)].loop;
      const auto& hi = note.layers[static_cast<std::size_t>(l + 1)].loop;
      EXPECT_GT(correlation(lo, hi), 0.95);
      EXPECT_EQ(bestLag(lo, hi, 20), 0);
      EXPECT_LT(brightness(lo), brightness(hi));
      EXPECT_LT(note.layers[static_cast<std::size_t>(l)].levelDb, note.layers[static_cast<std::size_t>(l + 1)].levelDb);
    }
  }
}

TEST(NoteBuilder, LayersTakeTheRangesEveningAndLevel) {
  const Recording rec = loopedRecording(60.3);
  const LayerRecipe recipe = testRecipe();
  const NoteTone tone = buildTone(rec, 60, recipe);
  const NoteAudio plain = deriveLayers(tone, recipe, SpectralGain{}, -20);
  const NoteAudio evened = deriveLayers(tone, recipe, SpectralGain{{500, 4000}, {-3, 3}}, -20);
  for (const NoteAudio* n : {&plain, &evened}) {
    // The level given is the mf layer's; the layers keep their steps.
    EXPECT_DOUBLE_EQ(n->layers[1].levelDb, -20 + recipe.stepDb[1]);
    for (std::size_t l = 0; l < 3; ++l) {
      const LayerAudio& la = n->layers[l];
      const std::size_t xf = static_cast<std::size_t>(la.attackXfade), at = la.attack.size() - xf;
      for (std::size_t j = 0; j < xf; ++j)
        ASSERT_EQ(la.attack[at + j], la.loop[(static_cast<std::size_t>(la.loopPosAtXfade) + j) % la.loop.size()]);
    }
    EXPECT_EQ(bestLag(n->layers[0].loop, n->layers[1].loop, 20), 0);
    EXPECT_EQ(bestLag(n->layers[1].loop, n->layers[2].loop, 20), 0);
  }
  // The pp/mf/ff differences stay as they were.
  for (std::size_t l : {0u, 2u})
    EXPECT_NEAR(evened.layers[l].levelDb - evened.layers[1].levelDb, plain.layers[l].levelDb - plain.layers[1].levelDb, 1e-9);
  // The evening applies to attack and loop alike.
  EXPECT_GT(brightness(evened.layers[1].loop), 1.05 * brightness(plain.layers[1].loop));
  EXPECT_GT(brightness(std::span<const float>(evened.layers[1].attack).first(4800)),
            1.05 * brightness(std::span<const float>(plain.layers[1].attack).first(4800)));
  EXPECT_EQ(evened.layers[1].loop.size(), tone.loop.size());
}

TEST(NoteBuilder, LoopsWhereTheToneMeetsItselfBest) {
  // The fifth harmonic turns once every 0.3 s: only loops of about 0.3 s (or
  // 0.6 s) bring it back in phase where the loop's end joins its start.
  Recording rec = synthRecording(57, 1.2, 0.3, 0.3);
  chooseLoop(rec, 0.2, 0.6);
  double seconds = rec.loopSpan / rec.sampleRate;
  EXPECT_LT(std::min(std::abs(seconds - 0.3), std::abs(seconds - 0.6)), 0.01) << seconds;
  EXPECT_GT(rec.joinMatch, 0.99);
  EXPECT_NEAR(rec.loopSpan, rec.loopCycles * rec.period, 0.5 * rec.period);
  EXPECT_LE(rec.joinStart + static_cast<std::size_t>(rec.loopSpan), rec.loopEnd);
  EXPECT_GE(rec.joinStart, static_cast<std::size_t>(0.25 * rec.sampleRate));  // after the onset

  // 0.1 s in all: no room for a loop of at least 0.2 s.
  Recording shortRec = synthRecording(60, 0.1, 0.05);
  EXPECT_THROW(chooseLoop(shortRec, 0.2, 0.6), Sf2Error);
}

TEST(NoteBuilder, NearestRecordingAndLevels) {
  std::vector<Recording> recs(3);
  recs[0].pitch = 50.2, recs[1].pitch = 52.2, recs[2].pitch = 56;
  EXPECT_EQ(&nearestRecording(recs, 49), &recs[0]);
  EXPECT_EQ(&nearestRecording(recs, 51), &recs[0]);  // 0.8 below vs 1.2 above
  EXPECT_EQ(&nearestRecording(recs, 54), &recs[1]);
  EXPECT_EQ(&nearestRecording(recs, 60), &recs[2]);
  std::vector<Recording> tie(2);
  tie[0].pitch = 50, tie[1].pitch = 52;
  EXPECT_EQ(&nearestRecording(tie, 51), &tie[0]);  // a tie takes the lower

  std::vector<NoteAudio> notes(2);
  notes[0].layers[0].levelDb = -30, notes[0].layers[1].levelDb = -24, notes[0].layers[2].levelDb = -20;
  notes[1].layers[2].levelDb = -10;
  placeLevels(notes, -16.1);
  EXPECT_NEAR((notes[0].layers[2].levelDb + notes[1].layers[2].levelDb) / 2, -16.1, 1e-12);
  EXPECT_NEAR(notes[0].layers[1].levelDb - notes[0].layers[2].levelDb, -4.0, 1e-12);  // shape kept
}

TEST(NoteBuilder, LoadsRecordingsOfTheLoudestZones) {
  using namespace ondrel::testing;
  const double rate = 32000;
  // A stereo pair at 220 Hz (root 57, 20 cents flat and corrected by the fine
  // tune), plus a soft-velocity zone that must be ignored.
  double hz = midiToHz(56.8);
  auto left = harmonicTone(hz, rate, 16000, {1, 0.5, 0.3});
  auto right = harmonicTone(hz, rate, 16000, {1, 0.5, 0.3}, 6000);
  std::uint32_t loopStart = 6000, loopEnd = 15900;
  Sf2FixtureSample l{"Sax A3(L)", left, loopStart, loopEnd, 32000, 57, 0, 4, 1};
  Sf2FixtureSample r{"Sax A3(R)", right, loopStart, loopEnd, 32000, 57, 0, 2, 0};
  Sf2FixtureSample quiet{"Quiet", harmonicTone(300, rate, 16000, {1}), loopStart, loopEnd, 32000, 62, 0, 1, 0};
  Sf2FixtureHolder inst{"Sax", 0, 0, {{sf2Signed(52, 20), {54, 1}, {53, 0}}, {sf2Signed(52, 20), {54, 1}, {53, 1}}}};
  Sf2FixtureHolder soft{"Soft", 0, 0, {{{54, 1}, {53, 2}}}};
  Sf2FixtureHolder preset{"Sax", 65, 0, {{sf2Range(44, 100, 127), {41, 0}}, {sf2Range(44, 0, 99), {41, 1}}}};
  TempDir dir;
  SoundFont sf = SoundFont::open(dir.write("sax.sf2", buildSf2({preset}, {inst, soft}, {l, r, quiet})));
  std::vector<Recording> recs = loadRecordings(sf, 0, 65);
  ASSERT_EQ(recs.size(), 1u);
  const Recording& rec = recs[0];
  EXPECT_EQ(rec.name, "Sax A3");
  EXPECT_NEAR(rec.sf2Pitch, 56.8, 1e-9);
  EXPECT_NEAR(rec.pitch, 56.8, 0.005);
  EXPECT_EQ(rec.loopStart, loopStart);
  EXPECT_EQ(rec.loopEnd, loopEnd);
  // The pair is mixed to mono: the average of both channels.
  EXPECT_NEAR(rec.points[1234], (left[1234] + right[1234]) / 2.0 / 32768.0, 1e-6);

  // A zone without a loop is refused by name.
  Sf2FixtureSample unlooped{"Flat", left, 0, 0, 32000, 57, 0, 1, 0};
  Sf2FixtureHolder inst2{"I", 0, 0, {{{53, 0}}}};
  SoundFont bad = SoundFont::open(dir.write("bad.sf2", buildSf2({{"P", 1, 0, {{{41, 0}}}}}, {inst2}, {unlooped})));
  try {
    loadRecordings(bad, 0, 1);
    FAIL() << "a zone without a loop was accepted";
  } catch (const Sf2Error& e) {
    EXPECT_NE(std::string(e.what()).find("Flat"), std::string::npos);
  }
}

}  // namespace
}  // namespace ondrel::sfbank
