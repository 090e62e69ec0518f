#pragma once
// The formats every served document and stored file shares: timestamps,
// rounded numbers and pretty JSON. Any thread.

#include <chrono>
#include <string>

#include "common/json_read.h"

namespace ondrel {

// ISO 8601 internet date-time in UTC, whole seconds: 2024-03-05T07:08:09Z.
// Locale-free.
std::string iso8601(std::chrono::system_clock::time_point t);
std::string iso8601Now();

// `x` rounded to a multiple of 1/scale, halves away from zero; 0 for a value
// that is not finite. A finite value too large to scale comes back unchanged.
double jnum(double x, double scale = 1000);

// Two-space indent, keys sorted, ill-formed UTF-8 replaced (paths are bytes);
// never throws.
std::string prettyJson(const Json& doc);

}  // namespace ondrel
