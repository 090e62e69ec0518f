/*
 * Holds the portable math functions to the standard library's results and pins their special
 * values. The accuracy tests sweep an argument range, add hand-picked points, keep the worst error
 * in one number and compare it with a bound at the end, so a failure tells the size of the error
 * but not the argument behind it. Functions whose results must keep their digits near zero are
 * judged by relative error, sine and fastTanh by absolute error. Infinities, NaN and signed zeros
 * have exact checks of their own.
 */
#include "engine/dsp/portable_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondrel {
namespace {

// Relative distance, with an absolute floor for results near zero.
double relErr(double got, double want) {
  // The floor matters for subnormal results: exp(-740) is about 4e-322, where one step of 4.9e-324
  // is a large share of the value but counts here as about 5e-24. With want 0, a got of 0 gives 0
  // and a got of 1e-300 already gives 1.
  return std::abs(got - want) / std::max(std::abs(want), 1e-300);
}

struct Fn {
  const char* name;
  double (*ours)(double);
  double (*lib)(double);
  double lo, hi;
};

// The ranges stop just short of the ends: exp overflows past about 709.78 and rounds to 0 below
// about -745. The lambdas select the double overload, which a bare std::exp would leave ambiguous.
const Fn kFns[] = {
    {"exp", portableExp, [](double x) { return std::exp(x); }, -740, 709},
    {"expm1", portableExpm1, [](double x) { return std::expm1(x); }, -50, 709},
    {"tanh", portableTanh, [](double x) { return std::tanh(x); }, -25, 25},
};

TEST(PortableMath, FollowsTheLibraryOverItsRange) {
  for (const Fn& f : kFns) {
    double worst = 0;
    // A dense sweep plus a fine one around zero and the reduction's seams.
    for (int i = 0; i <= 200000; ++i) {
      // Multiplying before dividing lands the last step exactly on hi. For exp the step is 1449 /
      // 200000, about 0.007.
      const double x = f.lo + (f.hi - f.lo) * i / 200000.0;
      worst = std::max(worst, relErr(f.ours(x), f.lib(x)));
    }
    for (double x : {1e-300, 1e-20, 1e-9, 1e-4, 0.01, 0.1733, 0.34657, 0.34658, 0.5, 0.6931, 0.6932, 1.0, 7.5}) {
      worst = std::max(worst, relErr(f.ours(x), f.lib(x)));
      if (x >= f.lo && -x >= f.lo) worst = std::max(worst, relErr(f.ours(-x), f.lib(-x)));
    }
    // About nine times the double epsilon of 2.2e-16.
    EXPECT_LT(worst, 2e-15) << f.name;
  }
}

TEST(PortableMath, FastTanhStaysWithin1e10OfTanh) {
  double worst = 0;
  for (int i = 0; i <= 400000; ++i) {
    const double x = -25 + 50 * i / 400000.0;
    worst = std::max(worst, std::abs(fastTanh(x) - std::tanh(x)));
  }
  // Around the table's steps, zero and the cut to plus or minus one.
  for (double x : {1e-300, 1e-12, 0.0027, 0.0054, 0.00542, 0.5, 1.0, 2.7, 18.999, 19.0, 19.001, 40.0}) {
    worst = std::max(worst, std::abs(fastTanh(x) - std::tanh(x)));
    worst = std::max(worst, std::abs(fastTanh(-x) - std::tanh(-x)));
  }
  EXPECT_LT(worst, 1e-10);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fastTanh(inf), 1.0);
  EXPECT_EQ(fastTanh(-inf), -1.0);
  // -0.0 == 0.0 holds, so an equality check would miss a lost sign; the sign bit shows it.
  EXPECT_TRUE(std::signbit(fastTanh(-0.0)));
  EXPECT_TRUE(std::isnan(fastTanh(std::numeric_limits<double>::quiet_NaN())));
}

TEST(PortableMath, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(portableExp(0), 1.0);
  EXPECT_EQ(portableExp(-inf), 0.0);
  EXPECT_EQ(portableExp(inf), inf);
  EXPECT_EQ(portableExp(710), inf);
  // exp(-744) is near 8e-324, so flushing subnormals to zero would fail here.
  EXPECT_GT(portableExp(-744), 0.0) << "subnormal results survive";
  EXPECT_EQ(portableExpm1(-inf), -1.0);
  EXPECT_EQ(portableExpm1(inf), inf);
  EXPECT_EQ(portableTanh(inf), 1.0);
  EXPECT_EQ(portableTanh(-inf), -1.0);
  EXPECT_EQ(portableTanh(30), 1.0);
  EXPECT_TRUE(std::signbit(portableTanh(-0.0)));
  EXPECT_TRUE(std::signbit(portableExpm1(-0.0)));
  EXPECT_TRUE(std::isnan(portableExp(nan)));
  EXPECT_TRUE(std::isnan(portableExpm1(nan)));
  EXPECT_TRUE(std::isnan(portableTanh(nan)));
}

TEST(PortableMath, LogPowAndSineFollowTheLibrary) {
  double worstLog = 0;
  // Decades across the whole range, then closely around 1 and the table's seams.
  for (int i = 0; i <= 200000; ++i) {
    // Even steps in the exponent give each decade about 326 points; even steps in x would leave
    // the small decades nearly empty.
    const double x = std::pow(10.0, -307 + 614 * i / 200000.0);
    worstLog = std::max(worstLog, relErr(portableLog(x), std::log(x)));
  }
  for (int i = 0; i <= 200000; ++i) {
    const double x = 0.98 + 0.04 * i / 200000.0;
    // Near 1 the logarithm itself nears 0, so lost digits show up in the relative error. At 1 the
    // result must be exactly 0, which is checked below.
    if (x != 1) worstLog = std::max(worstLog, relErr(portableLog(x), std::log(x)));
  }
  for (double x : {1e-310, 4.9e-324, 1 - 1.0 / 128, 1 + 1.0 / 128, 1.5, 1.5 - 1e-16, 0.75, 2.0, 1e308}) {
    worstLog = std::max(worstLog, relErr(portableLog(x), std::log(x)));
  }
  EXPECT_LT(worstLog, 2e-15);
  EXPECT_EQ(portableLog(1), 0.0);

  // Powers over the voice's curves: breath and dynamics shapes, decibels.
  double worstPow = 0;
  for (int i = 1; i <= 100000; ++i) {
    const double x = i / 100000.0;
    for (double y : {0.4, 0.6, 0.8, 0.85, 1.2, 1.7, 2.5}) worstPow = std::max(worstPow, relErr(portablePow(x, y), std::pow(x, y)));
  }
  for (int i = 0; i <= 100000; ++i) {
    const double y = -2 + 4 * i / 100000.0;
    worstPow = std::max(worstPow, relErr(portablePow(10.0, y), std::pow(10.0, y)));
  }
  // An absolute error in y * log(x) turns into a relative error of the power, hence a bound five
  // times that of the logarithm.
  EXPECT_LT(worstPow, 1e-14);

  double worstSin = 0;
  for (int i = 0; i <= 400000; ++i) {
    const double x = -20 + 40 * i / 400000.0;
    // Sine crosses zero near multiples of pi, where a relative error would blow up.
    worstSin = std::max(worstSin, std::abs(portableSin(x) - std::sin(x)));
  }
  for (double x : {1e-300, 1e-8, 1.5707963267948966, 3.141592653589793, 6.283185307179586, 1e6}) {
    worstSin = std::max(worstSin, std::abs(portableSin(x) - std::sin(x)));
  }
  EXPECT_LT(worstSin, 1e-15);
}

TEST(PortableMath, LogPowAndSineAtTheirEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(portableLog(0), -inf);
  EXPECT_EQ(portableLog(inf), inf);
  EXPECT_TRUE(std::isnan(portableLog(-1)));
  EXPECT_TRUE(std::isnan(portableLog(nan)));
  struct Case {
    double x, y, want;
  };
  // An exponent of 0 gives 1 even for a NaN base, and a base of 1 gives 1 even for a NaN exponent.
  // 2^1100 is past the largest double, just under 2^1024, and 2^-1100 is below the smallest
  // subnormal, 2^-1074.
  const Case exact[] = {{0.3, 0, 1}, {nan, 0, 1}, {1, nan, 1}, {0.3, 1, 0.3}, {0, 2, 0},
                        {0, -1, inf}, {2, 1100, inf}, {2, -1100, 0}, {0.5, inf, 0}};
  for (const Case& c : exact) EXPECT_EQ(portablePow(c.x, c.y), c.want) << c.x << " ^ " << c.y;
  // A negative base with an integer exponent takes the exponent's parity.
  EXPECT_LT(relErr(portablePow(-2, 3), -8), 1e-15);
  EXPECT_LT(relErr(portablePow(-2, 2), 4), 1e-15);
  EXPECT_TRUE(std::isnan(portablePow(-2, 0.5)));
  EXPECT_TRUE(std::isnan(portablePow(nan, 2)));
  EXPECT_EQ(portableSin(1.5707963267948966), 1.0);
  EXPECT_TRUE(std::signbit(portableSin(-0.0)));
  EXPECT_TRUE(std::isnan(portableSin(inf)));
  EXPECT_TRUE(std::isnan(portableSin(nan)));
}

}  // namespace
}  // namespace ondrel
