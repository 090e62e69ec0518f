/*
 * Converts styles between the plain struct and JSON, and measures how deeply their values nest.
 * Reading is lenient: apart from a text id and name, unusable members fall back or are dropped.
 * Writing has a short form, a full form and a stored form, each built on the one before.
 */
#include "model/style.h"

#include <algorithm>

#include "common/json_read.h"
#include "model/json_format.h"

namespace ondrel {

Style::Style(std::string id_, std::string name_)
    : id(std::move(id_)), name(std::move(name_)), created(iso8601Now()) {}

// The id is only required to be text here; whether it can serve as a file name is for the caller
// to check.
std::optional<Style> Style::fromJson(const Json& doc, bool builtin) {
  auto id = memberString(doc, "id");
  auto name = memberString(doc, "name");
  if (!id || !name) return std::nullopt;
  Style p;
  p.id = std::move(*id);
  p.name = std::move(*name);
  p.builtin = builtin;
  p.modId = memberString(doc, "modId").value_or("alto");
  p.description = memberString(doc, "description").value_or("");
  p.notes = memberString(doc, "notes").value_or("");
  if (const Json* tags = jsonMember(doc, "tags"); tags && tags->is_array()) {
    std::vector<std::string> list;
    // Tags are taken all or none: ["soft", 3] leaves the list empty.
    bool allText = true;
    for (const auto& t : *tags) {
      if (!t.is_string()) {
        allText = false;
        break;
      }
      list.push_back(t.get<std::string>());
    }
    if (allText) p.tags = std::move(list);
  }
  // For a built-in style the document's own created_by is ignored.
  p.createdBy = builtin ? "builtin" : memberString(doc, "created_by").value_or("user");
  p.created = memberString(doc, "created").value_or("");
  p.base = memberString(doc, "base");
  if (const Json* r = jsonMember(doc, "reference"); r && r->is_object()) p.reference = *r;
  if (const Json* m = jsonMember(doc, "metrics"); m && m->is_object()) p.metrics = *m;
  p.order = memberInt(doc, "order").value_or(100);
  // Entries are filtered singly, unlike tags: one unusable value does not cost the others.
  // Booleans count as numbers here.
  if (const Json* params = jsonMember(doc, "params"); params && params->is_object()) {
    for (const auto& [key, v] : params->items())
      if (auto x = jsonNumber(v, NumberRules{.boolCounts = true})) p.params[key] = *x;
  }
  if (const Json* options = jsonMember(doc, "options"); options && options->is_object()) {
    for (const auto& [key, v] : options->items())
      if (v.is_string()) p.options[key] = v.get<std::string>();
  }
  return p;
}

Json Style::json(bool full) const {
  // Absent optionals are written as null, so the keys are present in every served document.
  auto orNull = [](const auto& opt) { return opt ? Json(*opt) : Json(nullptr); };
  Json doc{{"id", id},
           {"name", name},
           {"modId", modId},
           {"description", description},
           {"notes", notes},
           {"tags", tags},
           {"builtin", builtin},
           {"created_by", createdBy},
           {"created", created},
           {"base", orNull(base)},
           {"reference", orNull(reference)},
           {"metrics", orNull(metrics)}};
  if (full) {
    Json params = Json::object();
    // The local params shadows the member, hence this->; the same holds for options below.
    for (const auto& [k, v] : this->params) params[k] = v;
    Json options = Json::object();
    for (const auto& [k, v] : this->options) options[k] = v;
    doc["params"] = std::move(params);
    doc["options"] = std::move(options);
  }
  return doc;
}

Json Style::storedJson() const {
  Json doc = json(true);
  // Whether a style is built-in comes from the argument of fromJson, not from the document, so a
  // stored flag would have no effect.
  doc.erase("builtin");
  return doc;
}

// Recursive: an empty map or array is already 1, and {"a": [1, [2]]} gives 3, one for the map and
// one for each array.
std::size_t jsonNesting(const Json& value) {
  if (!value.is_object() && !value.is_array()) return 0;
  std::size_t inner = 0;
  for (const Json& v : value) inner = std::max(inner, jsonNesting(v));
  return inner + 1;
}

std::size_t styleNesting(const Style& style) {
  // Starts at 1 for the flat containers tags, params and options; only reference and metrics can
  // go deeper, and absent ones are skipped.
  std::size_t deepest = 1;
  for (const auto* v : {&style.reference, &style.metrics})
    if (*v) deepest = std::max(deepest, jsonNesting(**v));
  return deepest;
}

}  // namespace ondrel
