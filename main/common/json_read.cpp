#include "common/json_read.h"

#include "common/numbers.h"

namespace ondrel {

std::optional<double> jsonNumber(const Json& v, NumberRules rules) {
  if (v.is_number()) return v.get<double>();
  if (rules.boolCounts && v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<std::int64_t> jsonInt(const Json& v, NumberRules rules) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (v.is_number_float()) return toInt64Exact(v.get<double>());
  if (rules.boolCounts && v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<std::string> jsonString(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

std::optional<bool> jsonBool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

const Json* jsonMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

std::optional<double> memberNumber(const Json& obj, std::string_view key, NumberRules rules) {
  const Json* m = jsonMember(obj, key);
  return m ? jsonNumber(*m, rules) : std::nullopt;
}

std::optional<std::int64_t> memberInt(const Json& obj, std::string_view key, NumberRules rules) {
  const Json* m = jsonMember(obj, key);
  return m ? jsonInt(*m, rules) : std::nullopt;
}

std::optional<std::string> memberString(const Json& obj, std::string_view key) {
  const Json* m = jsonMember(obj, key);
  return m ? jsonString(*m) : std::nullopt;
}

std::optional<bool> memberBool(const Json& obj, std::string_view key) {
  const Json* m = jsonMember(obj, key);
  return m ? jsonBool(*m) : std::nullopt;
}

std::optional<Json> parseJson(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace ondrel
