// Noise clips and function inputs: how cues choose, space, level, delay and
// cancel their clips, how clips play, and the edge actions of function inputs.

#include <gtest/gtest.h>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

// A bank with two clips of each kind (600 samples at 48 kHz), default settings.
struct NoiseRig : Rig {
  NoiseRig() : Rig(BankSpec{}, false) {}
  // Counts sounding and waiting clips alike, as a clip is active from the moment it is queued.
  int active(int tag) {
    int n = 0;
    for (const auto& v : st(sax()).noiseClips.voices) n += v.active && v.tag == tag;
    return n;
  }
  // Frees the slots between trials so that the limit of eight clips is not met. The click time and
  // the counters are left alone.
  void silence() {
    for (auto& v : st(sax()).noiseClips.voices) v.active = false;
  }
};

TEST(SaxNoise, ANinthClipWhileEightPlayIsDroppedWithoutADraw) {
  NoiseRig rig;
  Sax& sax = rig.sax();
  // The arguments after the engine are kind, level in dB, delay in ms and tag.
  for (int i = 0; i < 8; ++i) SaxTestAccess::playNoise(sax, 0, -20, 0, 0);
  EXPECT_EQ(rig.active(0), 8);
  const auto state = st(sax).rng.s;
  SaxTestAccess::playNoise(sax, 0, -20, 0, 0);
  EXPECT_EQ(st(sax).rng.s, state);
  // The dropped clip is not counted either.
  EXPECT_EQ(st(sax).probe.keyNoises, 8);
}

TEST(SaxNoise, NothingPlaysWithoutAClipOfTheKindOrBelowMinus80Db) {
  Rig rig;  // the measurement bank has no noise clips
  SaxTestAccess::playNoise(rig.sax(), 0, 0, 0, 0);
  NoiseRig withClips;
  // Exactly -80 dB is already too quiet; the limit itself does not play.
  SaxTestAccess::playNoise(withClips.sax(), 0, -80, 0, 0);
  // The bank has no clip of kind 3, so even full level starts nothing.
  SaxTestAccess::playNoise(withClips.sax(), 3, 0, 0, 0);
  for (const auto& v : st(rig.sax()).noiseClips.voices) EXPECT_FALSE(v.active);
  for (const auto& v : st(withClips.sax()).noiseClips.voices) EXPECT_FALSE(v.active);
}

TEST(SaxNoise, KeyClicksAreSpacedAndSoundSevenTimesInEight) {
  NoiseRig rig;
  Sax& sax = rig.sax();
  int played50 = 0, played100 = 0;
  const int trials = 2000;
  for (int i = 0; i < trials; ++i) {
    for (auto [gap, played] : {std::pair{0.05, &played50}, std::pair{0.1, &played100}}) {
      rig.silence();
      st(sax).noiseClips.lastKeyAt = st(sax).sampleTime;  // a click just sounded
      // Moves the clock without rendering. 50 ms after a click the next one is suppressed; at 100
      // ms it may sound.
      st(sax).sampleTime += samples(gap);
      const auto before = st(sax).probe.keyNoises;
      SaxTestAccess::keyNoise(sax, 4, 0);
      *played += static_cast<int>(st(sax).probe.keyNoises - before);
    }
  }
  EXPECT_EQ(played50, 0);
  // 7/8 = 0.875. Over 2000 trials the deviation is about 0.0074, so 0.03 allows four of them. A
  // second clip per click would be counted too and raise the result.
  EXPECT_NEAR(played100 / static_cast<double>(trials), 0.875, 0.03);
}

// One key click of `interval` from a given generator state; the gains of the
// clips it started, first first.
std::vector<double> clickGains(NoiseRig& rig, std::uint64_t state, double interval) {
  Sax& sax = rig.sax();
  rig.silence();
  // Setting the state directly makes two calls with the same state draw the same numbers, so their
  // gains can be compared.
  st(sax).rng.s = state;
  // The last click is put one second back, so spacing cannot suppress this one.
  st(sax).noiseClips.lastKeyAt = st(sax).sampleTime - samples(1);
  SaxTestAccess::keyNoise(sax, interval, 0);
  std::vector<std::pair<std::int64_t, double>> clips;
  for (const auto& v : st(sax).noiseClips.voices)
    if (v.active) clips.emplace_back(v.delay, v.gain);
  // Pairs sort by delay first, so the earliest clip leads whichever slot it took.
  std::sort(clips.begin(), clips.end());
  std::vector<double> gains;
  for (auto& c : clips) gains.push_back(c.second);
  return gains;
}

TEST(SaxNoise, AnOctaveClicksOnce4DbBelowAThird) {
  NoiseRig rig;
  int compared = 0;
  for (std::uint64_t seed = 1; seed < 200; ++seed) {
    Rng r;
    r.reseed(seed);
    const auto octave = clickGains(rig, r.s, 12);
    const auto third = clickGains(rig, r.s, 4);
    ASSERT_EQ(octave.empty(), third.empty());  // the same chance draw
    if (octave.empty()) continue;
    EXPECT_EQ(octave.size(), 1u);
    // Any random part of the level is the same in both and cancels in the ratio, which allows so
    // tight a tolerance.
    EXPECT_NEAR(dbOf(octave[0] / third[0]), -4, 1e-9);
    ++compared;
  }
  // Guards against a loop that skipped nearly everything: at 7/8 about 174 of the 199 seeds should
  // sound.
  EXPECT_GT(compared, 100);
}

TEST(SaxNoise, AFifthSometimesAddsAQuieterLaterClick) {
  NoiseRig rig;
  Sax& sax = rig.sax();
  int clicks = 0, doubles = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    Rng r;
    r.reseed(seed);
    const auto gains = clickGains(rig, r.s, 7);
    if (gains.empty()) continue;
    ++clicks;
    if (gains.size() == 2) {
      ++doubles;
      EXPECT_NEAR(dbOf(gains[1] / gains[0]), -6, 1e-9);
      // The larger delay of the two belongs to the second click, which must come 10 to 26 ms
      // later, 480 to 1248 samples.
      std::int64_t late = 0;
      for (const auto& v : st(sax).noiseClips.voices)
        if (v.active) late = std::max(late, v.delay);
      EXPECT_GE(late, samples(0.010));
      EXPECT_LE(late, samples(0.026));
    }
  }
  // The share is taken of the clicks that sounded, not of all seeds.
  EXPECT_NEAR(doubles / static_cast<double>(clicks), 0.4, 0.05);
}

TEST(SaxNoise, InhalesFollowLongPhrasesOnly) {
  NoiseRig rig;
  Sax& sax = rig.sax();
  rig.cfg().set(ParamId::keyNoiseDb, -90);
  rig.cfg().set(ParamId::inhaleProb, 0.35);
  // Settings are otherwise picked up at a render call, and this test makes none.
  SaxTestAccess::refreshDerived(sax);
  const int trials = 2000;
  for (double phrase : {1.0, 3.0}) {
    int inhales = 0;
    for (int i = 0; i < trials; ++i) {
      rig.silence();
      // Ten seconds pass per trial, so the phrase start set next stays after time 0.
      st(sax).sampleTime += samples(10);
      st(sax).notes.phraseStart = st(sax).sampleTime - samples(phrase);
      SaxTestAccess::releaseCues(sax);
      inhales += rig.active(NoiseVoice::inhaleTag);
    }
    // A 1 s phrase is under the 1.2 s minimum. For 3 s, 3/5 + 0.4 reaches 1, so the full 0.35
    // applies.
    const double expected = phrase < 1.2 ? 0 : 0.35;  // min(1, 3/5 + 0.4) x inhaleProb
    EXPECT_NEAR(inhales / static_cast<double>(trials), expected, 0.03) << phrase;
  }
}

TEST(SaxNoise, CancellingFadesStartedClipsAndDropsWaitingOnes) {
  NoiseRig rig;
  Sax& sax = rig.sax();
  SaxTestAccess::playNoise(sax, 2, -20, 0, NoiseVoice::inhaleTag);
  SaxTestAccess::playNoise(sax, 2, -20, 100, NoiseVoice::inhaleTag);
  SaxTestAccess::playNoise(sax, 0, -20, 0, NoiseVoice::keyTag);
  // Slot 0 has started and fades, slot 1 still waits and is dropped at once, slot 2 has another
  // tag and stays untouched.
  SaxTestAccess::cancelNoise(sax, NoiseVoice::inhaleTag, 40);
  EXPECT_TRUE(st(sax).noiseClips.voices[0].active);
  EXPECT_TRUE(st(sax).noiseClips.voices[0].fading);
  // 40 ms are 1920 samples, so each sample takes 1/1920 off the fade.
  EXPECT_DOUBLE_EQ(st(sax).noiseClips.voices[0].fadeStep, 1 / (0.04 * kRate));
  EXPECT_FALSE(st(sax).noiseClips.voices[1].active);
  EXPECT_TRUE(st(sax).noiseClips.voices[2].active);
  EXPECT_FALSE(st(sax).noiseClips.voices[2].fading);
}

TEST(SaxNoise, AClipWaitsItsDelayThenPlaysFromItsStart) {
  NoiseRig rig;
  neutralVoice(rig.cfg());  // unity trim, no other sound
  Sax& sax = rig.sax();
  // 10.5 / 48 ms is 10.5 samples, cut to 10. The extra half keeps rounding error from turning it
  // into 9.
  SaxTestAccess::playNoise(sax, 0, 0, 10.5 / 48, 0);  // 10 samples
  ASSERT_EQ(st(sax).noiseClips.voices[0].delay, 10);
  const NoiseBank& nb = *rig.bank()->noise();
  // The clip is chosen by a random draw, so the test asks the voice which one it got.
  const NoiseClip& clip = nb.clips()[static_cast<std::size_t>(st(sax).noiseClips.voices[0].clip)];
  const auto out = rig.render(12, 12);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0) << i;
  // Noises follow the tone's recent level, 0.2 before any tone.
  EXPECT_FLOAT_EQ(out[10], static_cast<float>(nb.data()[static_cast<std::size_t>(clip.start)] * 0.2));
}

TEST(SaxNoise, AFadingClipStopsWhenItsFadeReachesZero) {
  NoiseRig rig;
  Sax& sax = rig.sax();
  SaxTestAccess::playNoise(sax, 2, -20, 0, NoiseVoice::inhaleTag);
  SaxTestAccess::cancelNoise(sax, NoiseVoice::inhaleTag, 0.1);  // 4.8 samples: steps of 1/4.8
  // After 4 samples 1 - 4/4.8 = 0.17 of the fade is left; the fifth takes it below zero and frees
  // the slot.
  rig.render(4, 4);
  EXPECT_TRUE(st(sax).noiseClips.voices[0].active);
  rig.render(1, 1);
  EXPECT_FALSE(st(sax).noiseClips.voices[0].active);
}

TEST(SaxFunctionInputs, OnlyARisingCrossingActs) {
  Rig rig;
  rig.cfg().setOption("fnElev", "nextProfile");
  rig.cfg().setOption("fnRoll", "prevProfile");
  Sax& sax = rig.sax();
  // Only 0.6 crosses upwards; 0.7 and 0.9 stay above and must not count again. Input 3 is fnElev
  // and input 4 is fnRoll.
  for (double v : {0.6, 0.7, 0.9}) SaxTestAccess::fnInput(sax, 3, v);
  EXPECT_EQ(sax.tele.get(TL::appNext), 1);
  // Dropping low arms the input again without acting itself.
  SaxTestAccess::fnInput(sax, 3, 0.2);
  SaxTestAccess::fnInput(sax, 3, 0.9);
  EXPECT_EQ(sax.tele.get(TL::appNext), 2);
  SaxTestAccess::fnInput(sax, 4, 1);
  EXPECT_EQ(sax.tele.get(TL::appPrev), 1);
}

TEST(SaxFunctionInputs, AFallBendsDownThenReleasesTheNote) {
  Rig rig;
  rig.cfg().set(ParamId::fnFallMs, 300);
  rig.cfg().set(ParamId::fnFallCents, 300);
  rig.breath(0, 127);
  rig.noteOn(0, 60);
  rig.cc(9600, 81, 127);  // fnKey2: fall
  // The fall starts at 9600 and lasts 300 ms, so this stops at its middle.
  rig.render(9600 + samples(0.15));
  Sax& sax = rig.sax();
  // A reference, so the later checks see the same source change as rendering goes on.
  const Source& s = st(sax).src[st(sax).main];
  EXPECT_GE(s.fallT, 0);
  EXPECT_FALSE(s.released);
  EXPECT_EQ(sax.tele.get(TL::fnState), 64);
  // Half way: x = 0.5, down by 0.5^1.7 of the fall.
  EXPECT_NEAR(s.cents, -300 * std::pow(0.5, 1.7), 300 * 0.01);
  rig.render(samples(0.15));
  EXPECT_TRUE(s.released);  // the fall is complete: out within 10 ms
  // At this step full gain is gone within 480 samples; the small slack covers rounding.
  EXPECT_GE(s.gainStep, 1 / (kRate * 0.01) - 1e-12);
  rig.render(samples(0.01) + 16);
  EXPECT_FALSE(s.active);
}

TEST(SaxAir, CombDelayIsOnePeriodOfTheLastNote) {
  Rig rig;
  // Without folding, note 69 stays at 440 Hz.
  rig.cfg().set(ParamId::octaveFold, 0);
  rig.breath(0, 127);
  rig.noteOn(0, 69);
  rig.render(16);
  // 48000 / 440 = 109.09 samples, kept as a whole number.
  EXPECT_EQ(st(rig.sax()).air.combDelay, 109);
}

}  // namespace
}  // namespace ondrel::testing
