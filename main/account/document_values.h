#pragma once
// The document database's typed values and document names. Field values are
// Value objects ({"stringValue": ...}, {"doubleValue": ...}, {"mapValue":
// {"fields": ...}} ...); numbers are always written as doubles. Document names
// are built from path segments that are checked and, in addresses,
// percent-encoded, so no id from the service or a file can name another document.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"

namespace ondrel {

Json toValue(const Json& value);
// A field map: every key of `map` (an object) with toValue of its value.
Json toFields(const Json& map);

// How many map and array levels a value read from the account may nest: the
// same bound as the HTTP reader's, far above what the database itself keeps
// (20) and low enough that reading never runs out of stack.
inline constexpr int kMaxValueDepth = 64;
// The text of a document refused for nesting deeper.
inline constexpr const char* TOO_DEEP = "tài liệu lồng quá sâu";

// The program value of a Value object; null for kinds it does not read.
// Throws AccountError TOO_DEEP for a value nested deeper than kMaxValueDepth.
Json fromValue(const Json& object);
// Entries whose value is an object, each through fromValue; others dropped.
// Throws as fromValue does.
Json fromFields(const Json& map);

// A document (or collection) path under the database root of one project.
class DocPath {
 public:
  // Throws AccountError "thiếu cấu hình Firebase" for an empty project id and
  // AccountError "địa chỉ sai" for a segment that is empty, ".", "..", or holds
  // "/" or NUL.
  DocPath(std::string projectID, std::initializer_list<std::string_view> segments);

  // The full name, as request bodies carry it:
  // projects/<p>/databases/(default)/documents[/<segments>].
  std::string name() const;
  // The same with every segment percent-encoded, to follow an address base.
  std::string urlPath() const;

  // A segment is usable when it is not empty, ".", "..", and holds no "/" or NUL.
  static bool validSegment(std::string_view segment);

 private:
  std::string projectID_;
  std::vector<std::string> segments_;
};

// Percent-encodes every byte except ASCII letters, digits and "-._~".
std::string percentEncode(std::string_view text);

}  // namespace ondrel
