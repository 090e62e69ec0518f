#pragma once
// Small typed readers for the lenient rules our JSON files follow: a number may
// be written as an integer or a float, some readers also take a boolean as a
// number, and an integer may be written as 49.0. Each returns nothing when the
// value does not fit, so the caller can fall back to its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_fwd.h"

namespace ondrel {

struct NumberRules {
  bool boolCounts = false;  // true/false read as 1/0
};

// A JSON number (integer or float) as a double.
std::optional<double> jsonNumber(const Json& v, NumberRules rules = {});
// A whole number: an integer, or a float with no fractional part (49.0), in range.
std::optional<std::int64_t> jsonInt(const Json& v, NumberRules rules = {});
std::optional<std::string> jsonString(const Json& v);
std::optional<bool> jsonBool(const Json& v);

// Member lookups on an object; nothing when `obj` is no object or lacks the key.
const Json* jsonMember(const Json& obj, std::string_view key);
std::optional<double> memberNumber(const Json& obj, std::string_view key, NumberRules rules = {});
std::optional<std::int64_t> memberInt(const Json& obj, std::string_view key, NumberRules rules = {});
std::optional<std::string> memberString(const Json& obj, std::string_view key);
std::optional<bool> memberBool(const Json& obj, std::string_view key);

// Parses text without throwing; nothing on malformed input.
std::optional<Json> parseJson(std::string_view text);

}  // namespace ondrel
