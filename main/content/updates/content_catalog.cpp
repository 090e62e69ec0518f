/*
 * Turns the bytes of a signed catalog into checked releases and picks the one to install.
 * ContentCatalog::verify works from the outside in: envelope format, key, signature, and only then
 * the payload, so nothing in the payload is interpreted before its signature matches.
 * ContentRelease::fromJson checks each release and throws at the first broken rule, so one bad
 * entry refuses the whole catalog. best() then chooses from the result by engine level and
 * compareVersions.
 */
#include "content/updates/content_catalog.h"

#include <algorithm>
#include <cmath>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "common/numbers.h"
#include "content/mods/versions.h"
#include "content/mods/mod_manifest.h"
#include "content/updates/signature.h"

namespace ondrel {

namespace {

// All these limits are inclusive: a file of exactly 400000000 bytes or a path of four pieces still
// passes.
constexpr std::int64_t MAX_FILE_SIZE = 400000000;
constexpr std::size_t MAX_FILES = 2000;
constexpr std::size_t MAX_RELEASES = 20;
constexpr std::size_t MAX_PATH_CHARS = 200;
constexpr std::size_t MAX_PATH_PIECES = 4;
constexpr std::size_t MAX_VERSION_CHARS = 20;

// Catalog numbers count by their integer value: a fraction is cut toward zero,
// true and false are 1 and 0.
std::optional<std::int64_t> integerValue(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  // Must come before the signed test, which unsigned values also satisfy. Clamping keeps a huge
  // size above MAX_FILE_SIZE and a huge engine level high, where a plain cast would make them
  // negative.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) return saturateToInt64(std::trunc(v->get<double>()));
  return std::nullopt;
}

// User-perceived characters, as a reader would count them.
std::size_t characterCount(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an iterator, code points are counted instead. There are never fewer of them than
  // characters, so the version limit can only get stricter: "e" plus a combining accent counts as
  // two, not one.
  if (U_FAILURE(status) || !it) return static_cast<std::size_t>(text.countChar32());
  it->setText(text);
  std::size_t n = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++n;
  return n;
}

}  // namespace

// Accepts one to four pieces of ASCII letters, digits, ".", "_" and "-", such as "bank/a/b/c.wav".
bool ContentRelease::safePath(std::string_view p) {
  if (p.empty() || p.size() > MAX_PATH_CHARS) return false;
  if (p.front() == '/') return false;
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = p.find('/', start);
    std::string_view piece = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    ++pieces;
    if (pieces > MAX_PATH_PIECES) return false;
    // An empty piece comes from a doubled or trailing slash. Refusing a leading dot rules out "."
    // and ".." as well as hidden names, among them the installed record `.content.json`.
    if (piece.empty() || piece.front() == '.') return false;
    for (char c : piece) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
      if (!ok) return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Uppercase digits are refused, so a hash has one spelling and ContentFile's equality can compare
// plain text.
bool ContentRelease::isHash(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

ContentRelease ContentRelease::fromJson(const std::string& mod, const Json& json) {
  ContentRelease r;
  r.mod = mod;

  auto version = memberString(json, "version");
  if (!version || version->empty() || characterCount(*version) > MAX_VERSION_CHARS)
    throw ContentError::bad(mod + ": no version");
  r.version = *version;

  auto engine = integerValue(jsonMember(json, "engine"));
  if (!engine || *engine < 1) throw ContentError::bad(mod + ": no engine level");
  r.engine = *engine;

  const Json* files = jsonMember(json, "files");
  if (!files || !files->is_object() || files->empty() || files->size() > MAX_FILES)
    throw ContentError::bad(mod + ": no files");
  for (const auto& [path, entry] : files->items()) {
    if (!safePath(path)) throw ContentError::bad(mod + ": bad path " + path);
    auto sha = memberString(entry, "sha256");
    auto size = integerValue(jsonMember(entry, "size"));
    // A size of 0 is allowed. The bounds are checked after the fraction is cut, so 400000000.5
    // still passes.
    if (!entry.is_object() || !sha || !isHash(*sha) || !size || *size < 0 || *size > MAX_FILE_SIZE)
      throw ContentError::bad(mod + ": bad entry " + path);
    r.files.emplace(path, ContentFile{*sha, *size});
  }
  // ModManifest::read does not recognise a folder without this file, so a release lacking it could
  // never become a mod.
  if (!r.files.count("manifest.json")) throw ContentError::bad(mod + ": no manifest.json");
  return r;
}

// fromJson reads this form back to an equal release, provided the same mod id is passed to it,
// since it ignores the "mod" member.
Json ContentRelease::json() const {
  Json files = Json::object();
  for (const auto& [path, f] : this->files) files[path] = Json{{"sha256", f.sha256}, {"size", f.size}};
  return Json{{"mod", mod}, {"version", version}, {"engine", engine}, {"files", std::move(files)}};
}

ContentCatalog ContentCatalog::verify(std::string_view data, const ContentKeys& keys) {
  auto envelope = parseJson(data);
  if (!envelope || !envelope->is_object()) throw ContentError::bad("catalog is not JSON");

  const Json* format = jsonMember(*envelope, "format");
  // A missing or non-numeric format yields an empty optional, which is unequal to any number and
  // so is refused here too.
  if (integerValue(format) != CONTENT_FORMAT)
    throw ContentError::bad("catalog format not supported");

  // libsodium has to be initialised before its functions are used, so this precedes the key and
  // signature work.
  ensureSodium();
  auto keyId = memberString(*envelope, "key");
  std::optional<std::string> publicKey;
  if (keyId) {
    // The envelope only names a key; the key itself comes from the caller's table, so a catalog
    // cannot bring its own.
    auto it = keys.find(*keyId);
    if (it != keys.end()) publicKey = ed25519PublicKey(it->second);
  }
  if (!publicKey) throw ContentError::bad("unknown signing key");

  auto payloadText = memberString(*envelope, "payload");
  auto sigText = memberString(*envelope, "sig");
  std::optional<std::string> payload = payloadText ? decodeBase64(*payloadText) : std::nullopt;
  std::optional<std::string> sig = sigText ? decodeBase64(*sigText) : std::nullopt;
  // The signature covers the decoded bytes, and exactly these bytes are parsed below. Decoding
  // again or parsing the envelope's text instead would break that tie.
  if (!payload || !sig || !signatureMatches(*payload, *sig, *publicKey)) throw ContentError::bad("bad signature");

  auto body = parseJson(*payload);
  if (!body || !body->is_object()) throw ContentError::bad("bad payload");
  const Json* payloadFormat = jsonMember(*body, "format");
  auto channel = memberString(*body, "channel");
  auto serial = integerValue(jsonMember(*body, "serial"));
  if (integerValue(payloadFormat) != CONTENT_FORMAT || !channel || !serial || *serial < 1)
    throw ContentError::bad("bad payload");

  ContentCatalog catalog;
  catalog.channel = *channel;
  catalog.serial = *serial;
  const Json* mods = jsonMember(*body, "mods");
  // A payload without a "mods" object is accepted and gives a catalog with no releases.
  if (mods && mods->is_object()) {
    for (const auto& [id, list] : mods->items()) {
      // The array test must stay ahead of the size and element tests. An empty list passes and
      // files the mod with no releases, for which best() returns nothing.
      bool ok = ModManifest::validID(id) && list.is_array() && list.size() <= MAX_RELEASES &&
                std::all_of(list.begin(), list.end(), [](const Json& e) { return e.is_object(); });
      if (!ok) throw ContentError::bad("bad sax " + id);
      std::vector<ContentRelease> releases;
      releases.reserve(list.size());
      for (const auto& element : list) releases.push_back(ContentRelease::fromJson(id, element));
      catalog.mods.emplace(id, std::move(releases));
    }
  }
  catalog.published = memberString(*body, "published").value_or("");
  return catalog;
}

std::optional<ContentRelease> ContentCatalog::best(const std::string& mod, std::int64_t engine) const {
  auto it = mods.find(mod);
  if (it == mods.end()) return std::nullopt;
  std::optional<ContentRelease> chosen;
  for (const auto& r : it->second) {
    if (r.engine > engine) continue;
    // Only a strictly higher version replaces the choice. With engine 2 and the releases 1.9
    // (engine 1), 1.10 (engine 2) and 2.0 (engine 3), 1.10 replaces 1.9 and 2.0 is skipped.
    if (!chosen || compareVersions(chosen->version, r.version) == -1) chosen = r;
  }
  return chosen;
}

}  // namespace ondrel
