#pragma once
// A style: a named set of parameter and option overrides for one mod, laid
// over the mod's defaults when applied, with descriptive fields for the user
// interface. A plain value, copied freely between threads. (The type keeps
// the name the routes use; users call it a style.)

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json_read.h"

namespace ondrel {

struct Style {
  std::string id;    // unique across all styles; also the stored file name <id>.json
  std::string name;
  std::string modId = "alto";
  std::string description;
  std::string notes;
  std::vector<std::string> tags;
  bool builtin = false;  // read from a mod's styles folder: never saved over or deleted
  std::string createdBy = "user";
  std::string created;   // iso8601; compared as plain text when sorting
  std::optional<std::string> base;
  std::optional<Json> reference;  // client data, kept as it is
  std::optional<Json> metrics;    // client data, kept as it is
  std::int64_t order = 100;       // position among the mod's styles
  std::map<std::string, double> params;
  std::map<std::string, std::string> options;

  Style() = default;
  // A new style made now.
  Style(std::string id, std::string name);

  // Reads a style document; nothing when it has no string id and name.
  // Members of the wrong type take their fallbacks.
  static std::optional<Style> fromJson(const Json& doc, bool builtin);

  // The served document; with `full`, `params` and `options` as well.
  // `order` is never written.
  Json json(bool full) const;

  // The stored file's document: the full one without `builtin`.
  Json storedJson() const;
};

// How many maps and arrays a style's values nest, and the most the account's
// document database carries (a style deeper than that could never be synced,
// so it is refused wherever it is made).
inline constexpr std::size_t kMaxStyleNesting = 20;
inline constexpr const char* STYLE_TOO_DEEP = "style lồng quá sâu: tối đa 20 tầng bảng và danh sách";
// A value's nesting: 0 for a number or text, 1 for a flat map or array.
std::size_t jsonNesting(const Json& value);
// The deepest of the style's values (tags, params and options count 1).
std::size_t styleNesting(const Style& style);

}  // namespace ondrel
