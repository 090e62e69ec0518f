/*
 * Builds JSON documents from the library's parse events and reads typed values out of them. Both
 * parse functions go through parseBounded, which feeds a BoundedBuilder: a handler returns true to
 * go on or false to stop, and a stop leaves its reason in a JsonFault. The member readers find the
 * key with jsonMember and hand the value to the matching reader, so a missing key and a value of
 * the wrong kind give the same empty result.
 */
#include "common/json_read.h"

#include <vector>

#include "common/numbers.h"

namespace ondrel {

namespace {

// Builds the document from the reader's events (the reader itself keeps its
// own stack, no recursion) and stops it at the first container beyond the
// depth limit, so no deep tree is ever made.
template <class J>
class BoundedBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(std::move(v))); }
  bool binary(binary_t& v) { return put(J::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(J::object()); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_array() { return close(); }
  // Malformed text ends here with tooDeep still false, which tells it from the depth limit.
  bool parse_error(std::size_t, const std::string&, const typename J::exception& e) {
    fault_.detail = e.what();
    return false;
  }

  J& root() { return root_; }
  JsonFault& fault() { return fault_; }

 private:
  // Puts a value where the reader stands: as the root when nothing is open, at the end of the
  // innermost array, or under the last key read. Returns its address inside the tree, which open
  // keeps so that later events fill that container.
  J* place(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // A repeated key finds its old slot, so the last value wins: {"a":1,"a":2} gives 2.
    J& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }
  bool open(J&& container) {
    // Tested before the push: with a limit of 64, the 64th level finds 63 open and is let in, the
    // 65th is refused.
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      fault_.tooDeep = true;
      fault_.detail = "nested deeper than " + formatInt(kMaxJsonDepth) + " levels";
      return false;
    }
    // Pointers into the tree stay valid: a container only grows while it is
    // the innermost one open.
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  J root_;
  std::vector<J*> stack_;
  string_t key_;
  JsonFault fault_;
};

template <class J>
std::optional<J> parseBounded(std::string_view text, JsonFault* fault) {
  BoundedBuilder<J> builder;
  bool ok = false;
  try {
    // The reader is strict by default: text other than blanks after the first value is an error
    // too.
    ok = J::sax_parse(text.begin(), text.end(), &builder);
  } catch (const typename J::exception& e) {
    // Errors the reader raises past the handler (none expected).
    builder.fault().detail = e.what();
  }
  if (!ok) {
    // A half-built tree is dropped with the builder; the caller gets a whole document or none.
    if (fault) *fault = std::move(builder.fault());
    return std::nullopt;
  }
  return std::move(builder.root());
}

}  // namespace

std::optional<double> jsonNumber(const Json& v, NumberRules rules) {
  // Integers beyond 2^53 may be rounded here; jsonInt keeps them exact.
  if (v.is_number()) return v.get<double>();
  if (rules.boolCounts && v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<std::int64_t> jsonInt(const Json& v, NumberRules rules) {
  if (v.is_number_integer()) {
    // The library would convert a larger unsigned value to a negative one, so 9223372036854775808
    // gives nothing instead.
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

// The pointer leads into obj and must not be used after obj is gone. A member holding JSON null is
// found and is not nullptr.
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

std::optional<Json> parseJson(std::string_view text, JsonFault* fault) { return parseBounded<Json>(text, fault); }

std::optional<OrderedJson> parseOrderedJson(std::string_view text, JsonFault* fault) {
  return parseBounded<OrderedJson>(text, fault);
}

}  // namespace ondrel
