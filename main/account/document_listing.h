#pragma once
// One page of a collection listing of the document database, read document by
// document: a document nested deeper than any the database keeps is skipped
// with its name and the reason, and never stops the others from being read.
// The reply is read without building it whole, so no depth limit of the
// reply as a whole applies.
//
// Threads: any; nothing is shared.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "model/style.h"

namespace ondrel {

// How deep one listed document may nest as JSON: a style's values nest at
// most kMaxStyleNesting maps and arrays, each three levels in the value
// encoding, inside the document, its fields and the outermost value.
inline constexpr std::size_t kMaxListedDocumentDepth = 3 * (kMaxStyleNesting + 2) + 2;

struct ListedDocument {
  std::optional<Json> doc;  // the document object; none when it could not be read
  std::string name;         // its `name`, when it had one as text
  std::string problem;      // why it could not be read
};

struct ListingPage {
  std::vector<ListedDocument> documents;  // the objects of `documents`, in order
  std::optional<std::string> next;        // `nextPageToken`
};

// Throws AccountError BAD_REPLY when the body is no JSON object.
ListingPage readListing(std::string_view body);

}  // namespace ondrel
