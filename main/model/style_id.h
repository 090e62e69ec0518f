#pragma once
// Style ids: they become file names here and document paths in the cloud, so
// the rule is strict, and new ids are made from names readably
// ("Sáo Đêm" -> "sao-dem").

#include <string>
#include <string_view>

namespace ondrel {

// Not empty, not "." or "..", no "/" and no NUL.
bool validStyleID(std::string_view id);

// The base of a new id: diacritics and case folded away, every cluster that
// does not start with a letter or number made "-", runs of "-" collapsed and
// trimmed, at most 48 clusters and 200 bytes; "ban-sax" when nothing is left.
// Always valid UTF-8 and a valid id.
std::string styleIdBase(std::string_view name);

}  // namespace ondrel
