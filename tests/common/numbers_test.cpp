/*
 * Tests number formatting and parsing that do not follow the locale, and conversions from double
 * to integer. The exact conversion gives no value for fractions, NaN or anything out of range,
 * while the saturating ones return the nearest bound.
 */
#include "common/numbers.h"

#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ondrel {
namespace {

TEST(Numbers, FormattingIgnoresTheLocale) {
  // A locale with a decimal comma must not leak into what we write.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the text behind the pointer.
  std::string saved = old ? old : "C";
  // The second locale is tried only if the first is not installed.
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "vi_VN.UTF-8");
  EXPECT_EQ(formatFixed(1.5, 2), "1.50");
  EXPECT_EQ(formatShortest(0.1), "0.1");
  EXPECT_EQ(parseDouble("2.25"), 2.25);
  // The locale belongs to the whole process and would otherwise carry over into later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_LOG_(INFO) << "no comma locale installed; checked in C locale only";
}

TEST(Numbers, FormatTable) {
  // In these rows the trimmed form drops the decimals only when the value itself is whole: 12
  // gives 12, while -0.001 rounds to 0.00 and keeps them. A result that rounds to zero loses its
  // minus sign.
  struct Row { double v; int decimals; const char* fixed; const char* trimmed; };
  const Row rows[] = {
      {0, 2, "0.00", "0"},
      {-0.001, 2, "0.00", "0.00"},
      {12, 2, "12.00", "12"},
      {-3.14159, 2, "-3.14", "-3.14"},
      {2.5, 0, "2", "2.5"},
      {1e6, 1, "1000000.0", "1000000"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(formatFixed(r.v, r.decimals), r.fixed) << r.v;
    // The row with 0 decimals asks for 1 here, so 2.5 stays 2.5 although the fixed form gives 2.
    EXPECT_EQ(formatTrimmed(r.v, r.decimals == 0 ? 1 : r.decimals), r.trimmed) << r.v;
  }
  EXPECT_EQ(formatShortest(1.0 / 3.0), "0.3333333333333333");
  EXPECT_EQ(formatInt(-42), "-42");
}

TEST(Numbers, ParseTakesOnlyWholeTexts) {
  EXPECT_EQ(parseDouble("+1.5"), 1.5);
  EXPECT_EQ(parseDouble("-1e3"), -1000.0);
  EXPECT_FALSE(parseDouble("1,5"));
  EXPECT_FALSE(parseDouble(" 1"));
  EXPECT_FALSE(parseDouble("1x"));
  EXPECT_FALSE(parseDouble(""));
  EXPECT_EQ(parseInt("49"), 49);
  EXPECT_FALSE(parseInt("49.0"));
  EXPECT_FALSE(parseInt("99999999999999999999"));
}

TEST(Numbers, ConversionsToIntegersNeverOverflow) {
  EXPECT_EQ(toInt64Exact(49.0), 49);
  EXPECT_FALSE(toInt64Exact(49.5));
  EXPECT_FALSE(toInt64Exact(1e300));
  EXPECT_FALSE(toInt64Exact(std::nan("")));
  // 2^63 is exact as a double but one more than the largest int64. -2^63 is the smallest int64 and
  // must be accepted.
  EXPECT_FALSE(toInt64Exact(9223372036854775808.0));
  EXPECT_EQ(toInt64Exact(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());

  EXPECT_EQ(saturateToInt64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturateToInt64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturateToInt64(std::nan("")), 0);

  EXPECT_EQ(saturateToInt(1e300, 0, 127), 127);
  EXPECT_EQ(saturateToInt(-5, 0, 127), 0);
  // The fraction is cut off, not rounded: 64.9 gives 64.
  EXPECT_EQ(saturateToInt(64.9, 0, 127), 64);
  EXPECT_EQ(saturateToInt(std::numeric_limits<double>::infinity(), 0, 16383), 16383);
  EXPECT_EQ(saturateToInt(std::nan(""), 0, 127), 0);
}

TEST(Numbers, RoundHalfAwayFromZero) {
  // Ties move away from zero on both sides, unlike formatFixed, which turns 2.5 into 2.
  EXPECT_EQ(roundHalfAway(2.5), 3);
  EXPECT_EQ(roundHalfAway(-2.5), -3);
  EXPECT_EQ(roundHalfAway(0.49999), 0);
}

}  // namespace
}  // namespace ondrel
