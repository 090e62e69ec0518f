/*
 * Converts between plain JSON and the database's typed values, and builds document names. Writing
 * wraps each value in an object whose single key tells its type, recursing through toFields for
 * maps. Reading undoes this with two functions that call each other and pass the nesting depth
 * along, so that too deep a value ends in an error. Paths are checked once, on construction, and
 * then written raw for request bodies or encoded for addresses.
 */
#include "account/document_values.h"

#include <charconv>
#include <cstdint>

#include "account/account_error.h"

namespace ondrel {

Json toValue(const Json& v) {
  // Booleans first: nlohmann keeps them apart from numbers anyway, and the
  // order mirrors the rule that a boolean is never written as a number.
  if (v.is_null()) return Json{{"nullValue", nullptr}};
  if (v.is_boolean()) return Json{{"booleanValue", v.get<bool>()}};
  if (v.is_number()) return Json{{"doubleValue", v.get<double>()}};
  if (v.is_string()) return Json{{"stringValue", v.get<std::string>()}};
  if (v.is_array()) {
    Json values = Json::array();
    for (const auto& e : v) values.push_back(toValue(e));
    return Json{{"arrayValue", Json{{"values", std::move(values)}}}};
  }
  if (v.is_object()) return Json{{"mapValue", Json{{"fields", toFields(v)}}}};
  return Json{{"stringValue", v.dump()}};  // binary and other kinds: their text
}

Json toFields(const Json& map) {
  Json out = Json::object();
  if (!map.is_object()) return out;
  for (const auto& [k, v] : map.items()) out[k] = toValue(v);
  return out;
}

namespace {

// Reads integers that arrive as text; whatever is not wholly a 64-bit integer gives 0, such as "",
// "12a" or a number out of range. from_chars takes a minus but no plus, so one plus is removed
// first, and "++5" and "+-5" are refused by hand.
std::int64_t parseInteger(const std::string& text) {
  std::string_view s = text;
  bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return 0;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

Json valueAt(const Json& o, int depth);

Json fieldsAt(const Json& map, int depth) {
  Json out = Json::object();
  if (!map.is_object()) return out;
  for (const auto& [k, v] : map.items())
    if (v.is_object()) out[k] = valueAt(v, depth);
  return out;
}

// `depth`: the map and array levels around `o`. The recursion stops at the
// bound, so a hostile document costs at most kMaxValueDepth frames.
Json valueAt(const Json& o, int depth) {
  if (!o.is_object()) return nullptr;
  // A key counts only when its content has the expected type; otherwise the next kind is tried,
  // and null is the result when none fits.
  if (auto it = o.find("stringValue"); it != o.end() && it->is_string()) return *it;
  if (auto it = o.find("doubleValue"); it != o.end() && it->is_number()) return it->get<double>();
  if (auto it = o.find("integerValue"); it != o.end() && it->is_string()) return parseInteger(it->get<std::string>());
  if (auto it = o.find("booleanValue"); it != o.end() && it->is_boolean()) return *it;
  if (auto it = o.find("timestampValue"); it != o.end() && it->is_string()) return *it;
  if (auto it = o.find("mapValue"); it != o.end() && it->is_object()) {
    // The outermost map is at depth 0, so with a bound of 64 the 64th nested level, at depth 63,
    // is still read and the 65th throws. Plain values are not checked, since they do not recurse.
    if (depth >= kMaxValueDepth) throw AccountError(TOO_DEEP);
    auto fields = it->find("fields");
    // A map without usable `fields` is an empty map, not null.
    if (fields == it->end() || !fields->is_object()) return Json::object();
    return fieldsAt(*fields, depth + 1);
  }
  if (auto it = o.find("arrayValue"); it != o.end() && it->is_object()) {
    if (depth >= kMaxValueDepth) throw AccountError(TOO_DEEP);
    Json out = Json::array();
    auto values = it->find("values");
    if (values == it->end() || !values->is_array()) return out;
    // Checked before anything is converted: one element that is not an object makes the whole
    // array read as empty, whereas fieldsAt drops just the entry at fault.
    for (const auto& e : *values)
      if (!e.is_object()) return Json::array();  // not an array of objects
    for (const auto& e : *values) out.push_back(valueAt(e, depth + 1));
    return out;
  }
  return nullptr;
}

}  // namespace

Json fromValue(const Json& o) { return valueAt(o, 0); }

Json fromFields(const Json& map) { return fieldsAt(map, 0); }

bool DocPath::validSegment(std::string_view s) {
  // The dot names must be refused here because percentEncode leaves dots as they are, so encoding
  // would not keep them from acting as path steps.
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

DocPath::DocPath(std::string projectID, std::initializer_list<std::string_view> segments)
    : projectID_(std::move(projectID)) {
  // Tested ahead of the segment rule, which would also refuse an empty id but with the error for a
  // bad address.
  if (projectID_.empty()) throw AccountError(NO_FIREBASE_CONFIG);
  if (!validSegment(projectID_)) throw AccountError(BAD_ADDRESS);
  for (auto s : segments) {
    if (!validSegment(s)) throw AccountError(BAD_ADDRESS);
    segments_.emplace_back(s);
  }
}

std::string DocPath::name() const {
  std::string out = "projects/" + projectID_ + "/databases/(default)/documents";
  for (const auto& s : segments_) out += "/" + s;
  return out;
}

std::string DocPath::urlPath() const {
  std::string out = "projects/" + percentEncode(projectID_) + "/databases/(default)/documents";
  for (const auto& s : segments_) out += "/" + percentEncode(s);
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index outside the table.
  // The slash, 0x2F, becomes %2F through digits 2 and 15.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace ondrel
