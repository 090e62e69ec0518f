/*
 * Turns times, numbers and JSON documents into the text and values that get served or stored. Each
 * function has a fallback result for input it cannot format.
 */
#include "model/json_format.h"

#include <cmath>
#include <ctime>

#include "common/json_read.h"
#include "common/numbers.h"

namespace ondrel {

namespace {
// The sign precedes the zeros and is not counted in `width`: -5 at width 2 gives "-05".
void appendPadded(std::string& out, long long v, int width) {
  std::string digits = formatInt(v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}
}  // namespace

std::string iso8601(std::chrono::system_clock::time_point t) {
  // Floor, not truncation: half a second before the epoch is 1969-12-31T23:59:59Z.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::gmtime_r(&tt, &tm)) return "1970-01-01T00:00:00Z";
  std::string s;
  appendPadded(s, tm.tm_year + 1900LL, 4);
  s += '-';
  appendPadded(s, tm.tm_mon + 1, 2);
  s += '-';
  appendPadded(s, tm.tm_mday, 2);
  s += 'T';
  appendPadded(s, tm.tm_hour, 2);
  s += ':';
  appendPadded(s, tm.tm_min, 2);
  s += ':';
  appendPadded(s, tm.tm_sec, 2);
  s += 'Z';
  return s;
}

std::string iso8601Now() { return iso8601(std::chrono::system_clock::now()); }

double jnum(double x, double scale) {
  if (!std::isfinite(x)) return 0;
  const double scaled = x * scale;
  if (!std::isfinite(scaled)) return x;
  // At scale 1000, 1.23456 becomes 1234.56, then 1235, then 1.235.
  return roundHalfAway(scaled) / scale;
}

std::string prettyJson(const Json& doc) {
  try {
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

}  // namespace ondrel
