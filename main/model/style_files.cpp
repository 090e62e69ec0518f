/*
 * Turns stored styles into self-contained export documents and turns such documents back into new
 * user styles. An export carries the resolved values, not just the overrides, and can be written
 * under a free file name. An import runs in three steps: checks that touch no state, storing under
 * the style-write lock, then the change-log line. The steps must run in that order, because
 * storing fills in the id and creation time that the checks leave empty.
 */
#include "model/style_files.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/atomic_file.h"
#include "common/grapheme.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "common/text_trim.h"
#include "content/mods/mod_catalog.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "model/style_limits.h"
#include "settings/config.h"

namespace ondrel {

namespace fs = std::filesystem;
using style_limits::cut;

namespace {

constexpr std::size_t kSafeNameChars = 80;
// Linux names end at 255 bytes; room is left for "-<n>" and the extension.
constexpr std::size_t kSafeNameBytes = 200;

// Both limits apply to the whole map before its keys are looked up, so unknown keys count towards
// them.
constexpr std::size_t kMaxParams = 400;
constexpr std::size_t kMaxOptions = 50;

std::string cleanStem(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    // Compared unsigned, so the bytes of multi-byte UTF-8 characters, negative where char is
    // signed, are not mistaken for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (std::string_view("/\\:?*\"<>|").find(c) != std::string_view::npos || u < 0x20 || u == 0x7f) continue;
    kept.push_back(c);
  }
  std::string_view s = trimWhitespace(kept, false);
  // Two cuts, since 80 characters can take far more than 200 bytes; the second one keeps whole
  // characters too.
  s = graphemePrefix(s, kSafeNameChars);
  s = graphemePrefixBytes(s, kSafeNameBytes);
  // s is a view into the local kept, so the result must be a copy.
  return std::string(s);
}

// Rejecting a leading dot avoids hidden files and also rules out "." and "..".
bool usableStem(const std::string& s) { return !s.empty() && s.front() != '.'; }

const Json* member(const Json& doc, const char* key) { return jsonMember(doc, key); }


// The integer part of `format` as text, for any size.
std::string formatText(double whole) {
  if (const auto exact = toInt64Exact(whole)) return formatInt(*exact);
  return formatShortest(whole);
}

}  // namespace

std::string safeName(std::string_view name, std::string_view fallback) {
  std::string stem = cleanStem(name);
  if (usableStem(stem)) return stem;
  stem = cleanStem(fallback);
  return usableStem(stem) ? stem : "export";
}

fs::path uniqueFile(const fs::path& folder, std::string_view base, std::string_view ext) {
  for (int n = 1;; ++n) {
    std::string name(base);
    if (n >= 2) name += "-" + formatInt(n);
    name += ext;
    std::error_code ec;
    const fs::path p = folder / name;
    // Links are not followed, so a dangling link counts as taken. If the look itself fails, the
    // path counts as free, which ends the loop and leaves the error to the write.
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

fs::path writeUniqueFile(const fs::path& folder, std::string_view base, std::string_view ext,
                         std::string_view bytes) {
  for (;;) {
    const fs::path p = uniqueFile(folder, base, ext);
    if (writeNewFileAtomically(p, bytes)) return p;
    // Taken between the look and the write: the next free number.
  }
}

Json exportStyle(const StyleFileServices& s, std::string_view id, bool write) {
  const auto style = s.store.get(id);
  if (!style) throw CoreError("không có style này");
  // Resolved over the mod's defaults, so the file holds the values in effect here even if another
  // copy of the mod has different defaults.
  const ResolvedStyle resolved = s.store.resolved(*style);
  const auto mod = s.catalog.get(style->modId);

  Json doc = Json::object();
  doc["kind"] = "pemblo.style";
  doc["format"] = 1;
  doc["app"] = "Ondrel";
  doc["app_version"] = APP_VERSION;
  doc["modId"] = style->modId;
  doc["mod_version"] = mod ? mod->version : "?";
  doc["name"] = style->name;
  doc["description"] = style->description;
  doc["notes"] = style->notes;
  doc["tags"] = style->tags;
  doc["params"] = resolved.params;
  doc["options"] = resolved.options;
  // For information only: the import does not read it and chooses a new id.
  doc["source_id"] = style->id;
  doc["exported"] = iso8601Now();
  if (!write) return doc;

  fs::path file;
  try {
    fs::create_directories(s.exports);
    file = writeUniqueFile(s.exports, safeName(style->name, style->id), ".pemblo-style.json", prettyJson(doc));
  } catch (const std::system_error& e) {
    throw CoreError("không xuất được style '" + style->name + "': " + whyNotWritten(e));
  }
  // Added after the write, so the path appears in the returned document but not in the file.
  doc["file"] = file.string();
  return doc;
}

ImportedStyle checkImportedStyle(const StyleFileServices& s, const Json& doc) {
  const auto kind = memberString(doc, "kind");
  if (!kind || (*kind != "pemblo.style" && *kind != "vurline.style"))
    throw CoreError("không phải file style Pemblo (thiếu kind = pemblo.style)");

  const auto format = memberNumber(doc, "format");
  // Only the integer part counts: 1.9 passes as format 1, 0.5 becomes 0 and is treated as missing,
  // and 2.3 is refused as format 2. The negated comparison also refuses NaN.
  const double whole = format ? std::trunc(*format) : 0;
  if (!format || !(whole > 0)) throw CoreError("thiếu format");
  if (whole != 1) throw CoreError("style được tạo bằng app mới hơn (format " + formatText(whole) + "); hãy cập nhật app");

  const auto modId = memberString(doc, "modId");
  if (!modId) throw CoreError("thiếu modId");
  const auto mod = s.catalog.get(*modId);
  if (!mod) throw CoreError("dòng sax '" + *modId + "' chưa có trong app này");

  ImportedStyle out = checkStyleFields(doc);
  out.style.modId = mod->id;
  out.style.createdBy = "import";
  return out;
}

ImportedStyle checkStyleFields(const Json& doc) {
  const std::string name(trimWhitespace(memberString(doc, "name").value_or(""), true));
  // Counted in user-visible characters after trimming, so an accented letter is one and a name of
  // spaces alone is refused as empty.
  const std::size_t nameChars = graphemeCount(name);
  static_assert(style_limits::nameChars == 60, "the message names the limit");
  if (nameChars < 1 || nameChars > style_limits::nameChars) throw CoreError("tên style phải có 1–60 ký tự");

  for (const char* key : {"description", "notes"}) {
    const Json* v = member(doc, key);
    if (v && !v->is_string()) throw CoreError(std::string(key) + " phải là chữ");
  }
  std::vector<std::string> tags;
  if (const Json* v = member(doc, "tags")) {
    // The whole list is checked before any cutting, so a non-text tag fails the import even beyond
    // the number of tags kept.
    if (!v->is_array() || !std::all_of(v->begin(), v->end(), [](const Json& t) { return t.is_string(); }))
      throw CoreError("tags phải là danh sách chữ");
    for (const Json& t : *v) {
      if (tags.size() == style_limits::tagCount) break;
      tags.push_back(cut(t.get_ref<const std::string&>(), style_limits::tagChars));
    }
  }

  ImportedStyle out;
  Style& p = out.style;
  p.name = name;
  // Long texts are shortened without an error, whereas a name that is too long is refused.
  p.description = cut(memberString(doc, "description").value_or(""), style_limits::descriptionChars);
  p.notes = cut(memberString(doc, "notes").value_or(""), style_limits::notesChars);
  p.tags = std::move(tags);

  // Stands in for absent params or options, so that leaving them out is valid; it must outlive the
  // pointers set to it.
  const Json emptyObject = Json::object();
  const Json* params = member(doc, "params");
  if (!params) params = &emptyObject;
  if (!params->is_object() || params->size() > kMaxParams) throw CoreError("params không hợp lệ");
  for (const auto& [key, value] : params->items()) {
    const ParamDef* def = Config::def(key);
    // Unknown and device keys are set aside before their value is examined, so a bad value under
    // such a key does not fail the import.
    if (!def || DEVICE_KEYS.contains(key)) {
      out.ignored.push_back(key);
      continue;
    }
    const auto x = jsonNumber(value, NumberRules{def->kind == PKind::bool_});
    if (!x || !std::isfinite(*x)) throw CoreError("giá trị của '" + key + "' phải là số");
    // Out-of-range numbers are pulled to the nearest limit: with a range of 0 to 10, 25 is stored
    // as 10.
    p.params[key] = std::clamp(*x, def->min, def->max);
  }

  const Json* options = member(doc, "options");
  if (!options) options = &emptyObject;
  if (!options->is_object() || options->size() > kMaxOptions) throw CoreError("options không hợp lệ");
  for (const auto& [key, value] : options->items()) {
    const OptionDef* def = Config::optionDef(key);
    if (!def || DEVICE_KEYS.contains(key)) {
      out.ignored.push_back(key);
      continue;
    }
    // The type test comes first because get_ref needs a string; a negative index means the text is
    // not one of the option's choices.
    if (!value.is_string() || def->choiceIndex(value.get_ref<const std::string&>()) < 0)
      throw CoreError("lựa chọn không hợp lệ: " + key);
    p.options[key] = value.get<std::string>();
  }

  // Holds the ignored keys of both maps, so a key ignored in params and in options appears twice.
  std::sort(out.ignored.begin(), out.ignored.end());
  return out;
}

void storeImportedStyle(const StyleFileServices& s, ImportedStyle& checked) {
  Style& p = checked.style;
  // Covers both choosing the id and put; released in between, another import of the same name
  // could be given the same id.
  std::lock_guard lock(s.styleWriteLock);
  // Serves only to obtain the new id and the current time; the checked fields stay in p, and the
  // caller sees the id there afterwards.
  const Style made(s.store.uniqueID(p.name), p.name);
  p.id = made.id;
  p.created = made.created;
  s.store.put(p);
}

void logImportedStyle(const StyleFileServices& s, const ImportedStyle& stored, const std::string& source) {
  const auto mod = s.catalog.get(stored.style.modId);
  // Falls back to the mod's id if the catalog no longer has the mod when the line is written.
  s.log.add(source, "", "Đã nhập style '" + stored.style.name + "' (" + (mod ? mod->name : stored.style.modId) + ")");
}

ImportedStyle importStyle(const StyleFileServices& s, const Json& doc, const std::string& source) {
  ImportedStyle out = checkImportedStyle(s, doc);
  storeImportedStyle(s, out);
  logImportedStyle(s, out, source);
  return out;
}

}  // namespace ondrel
