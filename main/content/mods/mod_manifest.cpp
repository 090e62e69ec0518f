/*
 * Builds a ModManifest from a mod folder: it parses manifest.json, checks the values against the
 * disk and keeps those that hold. ModManifest::read gives up on the whole folder when the file,
 * the id or the name is unusable, while a fault in an optional part only drops that part. Path
 * fields taken from the JSON go through ModManifest::inside, under the link policy derived from
 * the builtin flag. readReferences and readImage run last, and readImage relies on dir and builtin
 * being set by then.
 */
#include "content/mods/mod_manifest.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "content/mods/mod_paths.h"

namespace ondrel {
namespace fs = std::filesystem;

namespace {

// A JSON number's integer value, fraction cut toward zero; booleans and
// other types are no number here.
std::optional<std::int64_t> truncatedInt(const Json& v) {
  // is_number_integer() is also true for unsigned values, so this test comes first; otherwise
  // 9223372036854775808 would turn negative instead of being clamped to INT64_MAX.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return saturateToInt64(v.get<double>());
  return std::nullopt;
}

// The result refers into obj or to fallback itself, so both must outlive it; that is why callers
// pass static constants and never temporaries.
const Json& memberOr(const Json& obj, std::string_view key, const Json& fallback) {
  const Json* m = jsonMember(obj, key);
  return m ? *m : fallback;
}

bool existsAt(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Letter case does not matter: "cover.PNG" passes. The cast to unsigned char is needed because
// std::tolower is undefined for negative char values.
bool hasPngExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() != 4 || ext[0] != '.') return false;
  std::string lower;
  for (char c : ext.substr(1)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "png";
}

// An entry with a bad id, or whose audio or events file is missing or outside the folder, is
// skipped and the others stay. Repeated ids are not merged.
std::vector<ModReference> readReferences(const fs::path& dir, const Json& list, ModLinks links) {
  std::vector<ModReference> out;
  if (!list.is_array()) return out;
  // A list holding anything but objects counts as empty.
  for (const Json& r : list)
    if (!r.is_object()) return out;
  for (const Json& r : list) {
    auto id = memberString(r, "id");
    if (!id || !ModManifest::validID(*id)) continue;
    // A null value is no string, so inside() refuses it; this makes both paths mandatory.
    static const Json kNone;
    auto audio = ModManifest::inside(dir, memberOr(r, "audio", kNone), links);
    if (!audio || !existsAt(*audio)) continue;
    auto events = ModManifest::inside(dir, memberOr(r, "events", kNone), links);
    if (!events || !existsAt(*events)) continue;
    ModReference ref;
    ref.id = *id;
    ref.title = memberString(r, "title").value_or(*id);
    ref.audio = *audio;
    ref.events = *events;
    ref.json = r;
    out.push_back(std::move(ref));
  }
  return out;
}

void readImage(ModManifest& m, const Json& value) {
  auto file = ModManifest::inside(m.dir, value, modLinks(m.builtin));
  if (!file || !hasPngExtension(*file)) return;
  auto size = ModManifest::pngSize(*file);
  if (!size) return;
  m.imageFile = *file;
  // The sidecar is the image's path with another extension ("cover.png" gives "cover.json"). It
  // can be a symbolic link of its own, so it gets its own check.
  fs::path sidecar = *file;
  sidecar.replace_extension("json");
  if (staysInsideMod(m.dir, sidecar, modLinks(m.builtin))) {
    if (auto text = readModFile(sidecar)) {
      if (auto info = parseJson(*text); info && info->is_object()) m.imageInfo = std::move(*info);
    }
  }
  // Written after the sidecar is taken over, so the measured size replaces any "width" or "height"
  // found there.
  m.imageInfo["width"] = size->first;
  m.imageInfo["height"] = size->second;
}

}  // namespace

std::optional<ModManifest> ModManifest::read(const fs::path& dir, bool builtin) {
  const ModLinks links = modLinks(builtin);
  fs::path manifestFile = dir / "manifest.json";
  if (!staysInsideMod(dir, manifestFile, links)) return std::nullopt;
  auto text = readModFile(manifestFile);
  if (!text) return std::nullopt;
  auto parsed = parseJson(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;

  auto id = memberString(j, "id");
  fs::path folderName = dir.lexically_normal();
  // A path with a trailing separator, such as "mods/alto/", has an empty last component; its
  // parent "mods/alto" yields the name to compare with the id.
  if (!folderName.has_filename()) folderName = folderName.parent_path();
  if (!id || !validID(*id) || *id != folderName.filename().string()) return std::nullopt;
  auto name = memberString(j, "name");
  if (!name) return std::nullopt;

  ModManifest m;
  m.id = *id;
  m.dir = dir;
  m.json = j;
  m.name = *name;
  m.builtin = builtin;
  if (const Json* order = jsonMember(j, "order")) m.order = truncatedInt(*order).value_or(100);
  m.version = memberString(j, "version").value_or("0");
  m.voicing = Voicing(j);

  static const Json kBank = "bank", kStyles = "styles", kImage = "image.png", kNone;
  if (auto bank = inside(dir, memberOr(j, "bank", kBank), links); bank && existsAt(*bank / "bank.json"))
    m.bankDir = *bank;
  if (auto vib = inside(dir, memberOr(j, "vibrato", kNone), links); vib && existsAt(*vib))
    m.vibratoFile = *vib;
  // Unlike the bank and the vibrato file, this path is stored without testing that it exists.
  m.stylesDir = inside(dir, memberOr(j, "styles", kStyles), links);

  std::string wanted = memberString(j, "status").value_or(kReady);
  // Only two values can result: "ready" without a usable bank, or any other wanted text, becomes
  // "coming_soon".
  m.status = (wanted == kReady && m.bankDir) ? kReady : kComingSoon;

  static const Json kEmptyObject = Json::object();
  const Json& defaults = memberOr(j, "defaults", kEmptyObject);
  m.defaultStyle = memberString(defaults, "style");
  if (const Json* params = jsonMember(defaults, "params"); params && params->is_object()) {
    for (const auto& [key, v] : params->items()) {
      auto x = jsonNumber(v, {.boolCounts = true});
      if (x && std::isfinite(*x)) m.defaultParams[key] = *x;
    }
  }
  if (const Json* options = jsonMember(defaults, "options"); options && options->is_object()) {
    for (const auto& [key, v] : options->items())
      if (v.is_string()) m.defaultOptions[key] = v.get<std::string>();
  }

  m.references = readReferences(dir, memberOr(j, "references", kNone), links);
  readImage(m, memberOr(j, "image", kImage));
  return m;
}

}  // namespace ondrel
