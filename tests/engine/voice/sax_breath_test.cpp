// Breath to loudness: a voice's loudness from its note's layer levels and the
// breath, and the one breath-to-dynamics formula that the control rate and an
// attack share.

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "voice_fixture.h"

namespace ondrel::testing {
namespace {

TEST(SaxLoudness, FollowsTheLayerLevelsAndTheBreath) {
  BankSpec recipe = measurementSpec();
  recipe.levelDb = {-20, -12, -6};
  Rig rig(recipe);
  rig.cfg().set(ParamId::refLevelDb, 0);
  const Sax& sax = rig.sax();
  EXPECT_NEAR(SaxTestAccess::loudness(sax, 5, 1, 1), dbToLin(-12), 1e-12);
  EXPECT_NEAR(SaxTestAccess::loudness(sax, 5, 1, 1.5), dbToLin(-9), 1e-12);
  EXPECT_NEAR(SaxTestAccess::loudness(sax, 5, 1, 0), dbToLin(-20), 1e-12);
  EXPECT_EQ(SaxTestAccess::loudness(sax, 5, 0, 1), 0);
  // Soft breath: the onset curve below 0.04 and the low-breath fade below lowBreathRange.
  EXPECT_NEAR(SaxTestAccess::loudness(sax, 5, 0.02, 1), 0.5 * dbToLin(-12), 1e-12);
  rig.cfg().set(ParamId::lowBreathFadeDb, 14);
  const double a = 0.1 / 0.35, g = 1 - a * a * (3 - 2 * a);
  EXPECT_NEAR(SaxTestAccess::loudness(sax, 5, 0.1, 1), dbToLin(-12 - 14 * g * g), 1e-12);
}

// An attack takes its dynamics from the breath the player blows toward, by
// the formula the control rate uses once the breath is there: the two agree
// bit for bit, whatever the curves.
TEST(SaxBreath, AnAttackAndTheControlRateGiveTheSameDynamics) {
  for (const auto& [breathGamma, dynGamma] : {std::pair{1.0, 1.0}, {0.6, 1.7}, {1.9, 0.45}}) {
    Rig rig;
    rig.cfg().set(ParamId::breathGamma, breathGamma);
    rig.cfg().set(ParamId::dynGamma, dynGamma);
    rig.cfg().set(ParamId::dynAtFullBreath, 1.8);
    Sax& sax = rig.sax();
    rig.render(16);
    st(sax).input.breathTarget = 0.8;
    st(sax).breath.level = 0.3;  // still gliding up
    const double atAttack = SaxTestAccess::attackDynamics(sax);
    EXPECT_NEAR(atAttack, 1.8 * std::pow(std::pow(0.8, breathGamma), dynGamma), 1e-12);
    st(sax).breath.level = 0.8;  // arrived: the glide holds it
    rig.render(16);
    EXPECT_EQ(sax.tele.get(TL::dyn), atAttack) << breathGamma << " " << dynGamma;
  }
}

}  // namespace
}  // namespace ondrel::testing
