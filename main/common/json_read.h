#pragma once
// Small typed readers for the lenient rules our JSON files follow: a number may
// be written as an integer or a float, some readers also take a boolean as a
// number, and an integer may be written as 49.0. Each returns nothing when the
// value does not fit, so the caller can fall back to its default.
//
// Every JSON text the program reads goes through parseJson or
// parseOrderedJson: they refuse a document nested deeper than kMaxJsonDepth
// while reading it, before a deep tree exists (copying, printing and walking
// a document recurse, so one nested many thousand levels would overflow the
// stack).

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

// Arrays and objects nested deeper than this make a document broken. Our
// files and requests nest a few levels; client data kept in styles
// (`reference`, `metrics`) has room to spare.
inline constexpr int kMaxJsonDepth = 64;

// Why a text gave no document.
struct JsonFault {
  bool tooDeep = false;  // well formed up to the point where it nested too deep
  std::string detail;    // the reader's own words, for messages that show them
};

// Parses text without throwing; nothing on malformed input or on nesting
// deeper than kMaxJsonDepth (`fault`, when given, says which).
std::optional<Json> parseJson(std::string_view text, JsonFault* fault = nullptr);
// The same, keeping the members in the order written.
std::optional<OrderedJson> parseOrderedJson(std::string_view text, JsonFault* fault = nullptr);

}  // namespace ondrel
