#pragma once
// Numbers written to files, logs and documents, and numbers read from text,
// never depend on the process locale (a GTK program calls setlocale, and in a
// Vietnamese locale printf("%.2f") writes a comma).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// Fixed notation with exactly `decimals` digits after the point ("%.Nf").
std::string formatFixed(double v, int decimals);

// Shortest text that reads back as the same double ("%g"-like, but exact).
std::string formatShortest(double v);

// Whole numbers without decimals, others with `decimals` digits.
std::string formatTrimmed(double v, int decimals);

std::string formatInt(std::int64_t v);

// The whole text must be a number; leading/trailing blanks are not accepted.
std::optional<double> parseDouble(std::string_view s);
std::optional<std::int64_t> parseInt(std::string_view s);

// Converting a double outside the target range to an integer is undefined
// behaviour; these check first.
std::optional<std::int64_t> toInt64Exact(double v);   // finite, whole, in range
std::int64_t saturateToInt64(double v);                // NaN -> 0, rounds toward zero
int saturateToInt(double v, int lo, int hi);           // NaN -> lo, rounds toward zero

// Round half away from zero.
double roundHalfAway(double v);

}  // namespace ondrel
