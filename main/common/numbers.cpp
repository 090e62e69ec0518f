/*
 * Converts numbers to text and back with to_chars and from_chars, which ignore the locale, and
 * turns doubles into integers after a range test. The parsers and toInt64Exact give nothing for
 * input that does not fit, while the saturating functions settle on a limit.
 */
#include "common/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace ondrel {

namespace {
std::string toChars(double v, std::chars_format fmt, int precision, bool usePrecision) {
  std::array<char, 400> buf{};
  auto res = usePrecision ? std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision)
                          : std::to_chars(buf.data(), buf.data() + buf.size(), v);
  if (res.ec != std::errc()) return "0";
  return std::string(buf.data(), res.ptr);
}
}  // namespace

std::string formatFixed(double v, int decimals) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  // At 2 decimals -0.004 becomes "-0.00" and is returned as "0.00"; "-0.01" holds a nonzero digit
  // and keeps its sign.
  std::string s = toChars(v, std::chars_format::fixed, decimals < 0 ? 0 : decimals, true);
  // "-0.00" reads badly in logs; a value that rounds to zero prints unsigned.
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string formatShortest(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  return toChars(v, std::chars_format::general, 0, false);
}

std::string formatTrimmed(double v, int decimals) {
  // 2.0 gives "2", and 2.5 at 2 decimals gives "2.50". The bound keeps the cast well inside the
  // 64-bit range.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return formatInt(static_cast<std::int64_t>(v));
  return formatFixed(v, decimals);
}

std::string formatInt(std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  std::array<char, 24> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), res.ptr);
}

std::optional<double> parseDouble(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;  // from_chars refuses a leading plus; JSON-ish input may have one
  double v = 0;
  auto res = std::from_chars(b, e, v);
  // Stopping early means trailing text: "12px" is refused. "inf" and "nan" are accepted, so the
  // result need not be finite.
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;
  std::int64_t v = 0;
  auto res = std::from_chars(b, e, v);
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

std::optional<std::int64_t> toInt64Exact(double v) {
  if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
  // 2^63 is exactly representable; every double below it converts safely.
  if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::int64_t saturateToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The largest int64 has no exact double; this literal is 2^63, one above it, so equality must be
  // caught before the cast too.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// Expects lo <= hi. For 0 to 10, 9.9 gives 9, 10.2 gives 10 and minus infinity gives 0.
int saturateToInt(double v, int lo, int hi) {
  if (std::isnan(v)) return lo;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int>(v);
}

// 2.5 gives 3 and -2.5 gives -3, whatever the current rounding mode.
double roundHalfAway(double v) { return std::round(v); }

}  // namespace ondrel
