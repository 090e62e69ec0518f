// Style editing: the live sound saved as a style, new styles from a base,
// edits, copies and deletions of user styles, and the merge of a request
// body into a style. Built-in styles are bases only.
//
// Every write holds styleWriteLock_ from reading the style to storing it, so
// two creations of one name get two ids and an edit racing a deletion never
// brings the style back. Lock order: styleWriteLock_, switchMutex_,
// selection_.lock. A selection afterwards runs with the write lock released.

#include <algorithm>

#include "common/json_read.h"
#include "content/mods/mod_catalog.h"
#include "core/app_core.h"
#include "model/style_store.h"
#include "model/style_limits.h"
#include "settings/config.h"
#include "settings/options.h"

namespace ondrel {

namespace {

using style_limits::cut;

// Blanks in the middle stay, and text made only of blanks gives an empty string. With " \t" as
// blanks, "  Alto 1\t" has first = 2 and last = 7, so six characters remain: "Alto 1". Once first
// is found, last must exist too and needs no check of its own.
std::string trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// Spaces and tabs only: a line break typed into a name stays visible.
std::string trimName(std::string_view name) { return trim(name, " \t"); }

// A name from the body, trimmed; empty when missing or of another type.
std::string bodyName(const Json& body) { return trimName(memberString(body, "name").value_or("")); }

// All or nothing: one element that is not a string makes the whole array count as absent, so the
// caller keeps its old tags. An empty array is still a value and clears them.
std::optional<std::vector<std::string>> stringArray(const Json& body, std::string_view key) {
  const Json* v = jsonMember(body, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Tags past tagCount are dropped and long ones shortened, neither with an error.
std::vector<std::string> limitTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < tags.size() && i < style_limits::tagCount; ++i) out.push_back(cut(tags[i], style_limits::tagChars));
  return out;
}

// Device keys never enter a style here: merge refuses them and saveCurrent skips them.
bool isDevice(std::string_view key) { return DEVICE_KEYS.contains(key); }

// The source decides first; apiKind matters only for a source other than "agent" and "ui". A
// source of "app" gives "api" from createStyle, which passes true, and "user" from saveCurrent or
// duplicateStyle, which pass false.
std::string creator(const std::string& source, bool apiKind) {
  if (source == "agent") return "agent";
  if (source == "ui" || !apiKind) return "user";
  return "api";
}

}  // namespace

// Text members, tags, reference and metrics replace the old value whole, and one that is missing
// or of the wrong type leaves it alone. Params and options are laid over the existing ones key by
// key. A throw can leave the style half merged, so callers pass a local copy and store it only
// after this returns.
void AppCore::merge(Style& style, const Json& body) {
  if (auto description = memberString(body, "description")) style.description = cut(*description, style_limits::descriptionChars);
  if (auto notes = memberString(body, "notes")) style.notes = cut(*notes, style_limits::notesChars);
  if (auto tags = stringArray(body, "tags")) style.tags = limitTags(*tags);
  if (const Json* reference = jsonMember(body, "reference"); reference && reference->is_object())
    style.reference = *reference;
  if (const Json* metrics = jsonMember(body, "metrics"); metrics && metrics->is_object()) style.metrics = *metrics;

  if (const Json* params = jsonMember(body, "params"); params && params->is_object()) {
    // Bad keys are collected rather than thrown at once, so a single error names them all, as in
    // "foo, bar".
    std::string rejected;
    for (const auto& [key, value] : params->items()) {
      const ParamDef* def = Config::def(key);
      const auto number = jsonNumber(value, NumberRules{.boolCounts = true});
      // def is tested here before the clamp below dereferences it.
      if (!def || isDevice(key) || !number) {
        rejected += (rejected.empty() ? "" : ", ") + key;
        continue;
      }
      // A number out of range is no error: with a range of 0 to 1, 1.7 is stored as 1.
      style.params[key] = std::clamp(*number, def->min, def->max);
    }
    if (!rejected.empty()) throw CoreError("tham số không hợp lệ: " + rejected);
  }
  if (const Json* options = jsonMember(body, "options"); options && options->is_object()) {
    for (const auto& [key, value] : options->items()) {
      // Options have no range to clamp to, so the first unknown key or choice ends the merge.
      const OptionDef* def = Config::optionDef(key);
      if (!def || !value.is_string() || def->choiceIndex(value.get<std::string>()) < 0)
        throw CoreError("lựa chọn không hợp lệ: " + key);
      style.options[key] = value.get<std::string>();
    }
  }
}

// Stores the live settings under a name, either over the user style whose id the body gives or as
// a new style of the active mod, and makes the result the active style.
Style AppCore::saveCurrent(const Json& body, const std::string& source) {
  const std::string whole = bodyName(body);
  if (whole.empty()) throw CoreError("cần tên bản sax");
  // Cut as a created style is, so the program's own import takes it back.
  const std::string name = cut(whole, style_limits::nameChars);

  std::lock_guard write(styleWriteLock_);
  std::optional<Style> stored;
  // An id that is missing or unknown is no error; the sound is then saved as a new style.
  if (auto id = memberString(body, "id")) stored = styles_->get(*id);
  Style style;
  if (stored) {
    if (stored->builtin) throw CoreError("không ghi đè được bản có sẵn; hãy lưu thành bản mới");
    style = *stored;
    style.name = name;
  } else {
    // The id is derived from the whole name, while the style carries the cut one.
    style = Style(styles_->uniqueID(whole), name);
    style.modId = activeModId();
    style.base = activeStyleId();
    style.createdBy = creator(source, false);
  }

  // Held until the return, so the mod check, the settings copied from cfg_ and the new active id
  // all fall under one hold. It is taken after styleWriteLock_, as the lock order demands.
  std::lock_guard switching(switchMutex_);
  // Also catches a new style whose mod was read above, before this lock, if the active mod has
  // changed since.
  if (style.modId != activeModId())
    throw CoreError("style này thuộc dòng sax khác; hãy chọn dòng đó trước khi lưu đè");
  if (auto description = memberString(body, "description")) style.description = cut(*description, style_limits::descriptionChars);
  if (auto tags = stringArray(body, "tags")) style.tags = limitTags(*tags);
  // Cleared first, so an overwritten style keeps no value from its earlier save; options are
  // treated likewise.
  style.params.clear();
  for (const ParamDef& def : Config::defs())
    if (!isDevice(def.key)) style.params[std::string(def.key)] = cfg_->value(def.key);
  style.options.clear();
  for (auto& [key, choice] : cfg_->str())
    if (!isDevice(key)) style.options[key] = choice;

  // Stored before its id becomes the active one, so that id names a style the store already has.
  styles_->put(style);
  setActiveStyleId(style.id);
  // The next start's settings bring this style back, unmodified.
  auto last = lastStyle();
  // Only this mod's entry changes; the last styles of other mods are carried over.
  last[style.modId] = style.id;
  setLastStyle(std::move(last));
  log_.add(source, "", "Đã lưu bản sax '" + style.name + "'");
  scheduleSave();
  return style;
}

// Builds a style from a base plus the body's changes. The base is the body's "base", else one
// picked through "modId", else the active style.
Style AppCore::createStyle(const Json& body, const std::string& source) {
  const std::string whole = bodyName(body);
  if (whole.empty()) throw CoreError("cần tên bản sax");

  // Declared outside the block so it outlives the write lock and can still be selected and
  // returned.
  Style style;
  {
    std::lock_guard write(styleWriteLock_);
    std::string baseId = memberString(body, "base").value_or(activeStyleId());
    // A "base" member takes precedence: when there is one, "modId" is not looked at.
    if (!jsonMember(body, "base")) {
      if (auto modId = memberString(body, "modId")) {
        auto mod = mods_->get(*modId);
        if (!mod || !mod->ready()) throw CoreError("không có dòng sax '" + *modId + "' (hoặc chưa có bộ âm)");
        baseId.clear();
        // The mod's default counts only if the store still has it; otherwise the mod's first style
        // serves.
        if (mod->defaultStyle && styles_->get(*mod->defaultStyle)) {
          baseId = *mod->defaultStyle;
        } else if (auto list = styles_->forMod(*modId); !list.empty()) {
          baseId = list.front().id;
        }
      }
    }
    auto base = styles_->get(baseId);
    if (!base) throw CoreError("không có bản gốc '" + baseId + "'");

    style = Style(styles_->uniqueID(whole), cut(whole, style_limits::nameChars));
    style.modId = base->modId;
    style.base = baseId;
    style.createdBy = creator(source, true);
    // Starts from the base's resolved settings, so the body needs to name only what differs.
    const ResolvedStyle resolved = styles_->resolved(*base);
    style.params = resolved.params;
    style.options = resolved.options;
    // Runs before put, so a rejected body stores nothing.
    merge(style, body);
    styles_->put(style);
    log_.add(source, "", "Đã tạo bản sax '" + style.name + "'");
  }
  if (memberBool(body, "select").value_or(false)) trySelectStyle(style.id, source);
  return style;
}

// Edits a copy of a stored user style and puts it back under the same id; its mod, base and
// creator stay as they were.
Style AppCore::updateStyle(const Json& body, const std::string& source) {
  Style style;
  {
    std::lock_guard write(styleWriteLock_);
    std::optional<Style> stored;
    if (auto id = memberString(body, "id")) stored = styles_->get(*id);
    if (!stored) throw CoreError("không có bản sax này");
    if (stored->builtin) throw CoreError("bản có sẵn không sửa được; hãy tạo bản mới với base = " + stored->id);
    style = *stored;
    // Trimmed and cut like a created name; blank keeps the old one.
    if (const std::string name = bodyName(body); !name.empty()) style.name = cut(name, style_limits::nameChars);
    merge(style, body);
    styles_->put(style);
    log_.add(source, "", "Đã cập nhật bản sax '" + style.name + "'");
  }
  // put changes only the store, so an edited active style is selected again, now that the write
  // lock is free.
  if (style.id == activeStyleId()) trySelectStyle(style.id, source);
  return style;
}

// Removes a user style and, if it was the active one, selects a replacement from the same mod.
void AppCore::deleteStyle(const std::string& id, const std::string& source) {
  {
    std::lock_guard write(styleWriteLock_);
    // Fetched before the removal because the log line still needs its name.
    auto stored = styles_->get(id);
    if (!stored) throw CoreError("không có bản sax này");
    if (!styles_->remove(id)) throw CoreError("bản có sẵn không xoá được");
    log_.add(source, "", "Đã xoá style '" + stored->name + "'");
  }
  if (id != activeStyleId()) return;
  const std::string modId = activeModId();
  std::optional<std::string> next;
  // Looked up after the removal, so the deleted style cannot be its own successor. Without a
  // default or any other style of the mod, no selection is made.
  if (auto mod = mods_->get(modId); mod && mod->defaultStyle && styles_->get(*mod->defaultStyle))
    next = mod->defaultStyle;
  else if (auto list = styles_->forMod(modId); !list.empty())
    next = list.front().id;
  if (next) trySelectStyle(*next, "app");
}

// Works for built-in styles too, and leaves the active style as it is.
Style AppCore::duplicateStyle(const std::string& id, const std::optional<std::string>& name,
                                const std::string& source) {
  std::lock_guard write(styleWriteLock_);
  auto original = styles_->get(id);
  if (!original) throw CoreError("không có style này");
  // Line breaks are trimmed as well, unlike in trimName. A missing or blank name falls back on the
  // original's, so "Alto" becomes "Alto (bản sao)".
  std::string newName = trim(name.value_or(""), " \t\n\r\v\f");
  if (newName.empty()) newName = original->name + " (bản sao)";
  newName = cut(newName, style_limits::nameChars);

  // Here the id comes from the name after cutting, unlike in createStyle.
  Style copy(styles_->uniqueID(newName), newName);
  copy.modId = original->modId;
  copy.base = original->id;
  copy.description = original->description;
  copy.notes = original->notes;
  copy.tags = original->tags;
  copy.reference = original->reference;
  copy.createdBy = creator(source, false);
  // Takes the resolved settings, as createStyle does, rather than the original's own params and
  // options.
  const ResolvedStyle resolved = styles_->resolved(*original);
  copy.params = resolved.params;
  copy.options = resolved.options;
  styles_->put(copy);
  log_.add(source, "", "Đã nhân bản style '" + original->name + "' thành '" + newName + "'");
  return copy;
}

}  // namespace ondrel
