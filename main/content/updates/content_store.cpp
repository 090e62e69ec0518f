/*
 * Holds the content state in memory under one mutex, mirrors it to state.json, and looks up the
 * mod folders of the generation that the state names. The constructor loads the saved state once;
 * afterwards memory is what readers see. An update changes memory first and tolerates a failed
 * save, while a commit writes the file first and changes memory only after that. Callbacks given
 * to either run with the lock held, and the mutex is not recursive, so they must not call store
 * methods that take it.
 */
#include "content/updates/content_store.h"

#include "common/atomic_file.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t REFERENCE_DATE_UNIX = 978307200;  // 2001-01-01T00:00:00Z

// Absent and null read as absent; any other non-string makes the file unreadable.
bool readOptionalString(const Json& obj, const char* key, std::optional<std::string>& out) {
  const Json* v = jsonMember(obj, key);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

}  // namespace

// Shifts Unix time by the fixed offset and keeps fractions: Unix time 978307201.5 becomes 1.5.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  return duration<double>(t.time_since_epoch()).count() - static_cast<double>(REFERENCE_DATE_UNIX);
}

Json ContentStore::State::json() const {
  Json j = Json::object();
  // Empty optionals are left out instead of written as null; fromJson reads both forms as absent.
  if (gen) j["gen"] = *gen;
  if (previous) j["previous"] = *previous;
  j["serial"] = serial;
  j["seen"] = seen;
  j["published"] = published;
  if (etag) j["etag"] = *etag;
  if (checked) j["checked"] = *checked;
  return j;
}

std::optional<ContentStore::State> ContentStore::State::fromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  State s;
  const Json* serial = jsonMember(j, "serial");
  const Json* seen = jsonMember(j, "seen");
  auto published = memberString(j, "published");
  if (!serial || !seen || !published) return std::nullopt;
  auto serialValue = jsonInt(*serial);
  auto seenValue = jsonInt(*seen);
  if (!serialValue || !seenValue) return std::nullopt;
  s.serial = *serialValue;
  s.seen = *seenValue;
  s.published = *published;
  // A wrong type in an optional key rejects the whole state, so a half-read state is never
  // returned.
  if (!readOptionalString(j, "gen", s.gen) || !readOptionalString(j, "previous", s.previous) ||
      !readOptionalString(j, "etag", s.etag))
    return std::nullopt;
  if (const Json* checked = jsonMember(j, "checked"); checked && !checked->is_null()) {
    if (!checked->is_number()) return std::nullopt;
    s.checked = checked->get<double>();
  }
  return s;
}

ContentStore::ContentStore(fs::path root) : root_(std::move(root)) {
  std::error_code ec;
  // The error code is dropped, so a root that can't be created does not make construction throw;
  // later saves then meet the failure themselves.
  fs::create_directories(root_, ec);
  // Linux has no per-folder backup exclusion mark; nothing to set here.
  if (auto bytes = readFile(statePath())) {
    if (auto json = parseJson(*bytes)) {
      // Replaced only by a fully parsed state. Otherwise the defaults stand: no current generation
      // and both serials 0.
      if (auto s = State::fromJson(*json)) state_ = *s;
    }
  }
}

ContentStore::State ContentStore::state() const {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}

void ContentStore::update(const std::function<void(State&)>& body) {
  std::lock_guard<std::mutex> hold(lock_);
  body(state_);
  saveLocked();
}

void ContentStore::commit(const std::function<void(State&)>& body) {
  std::lock_guard<std::mutex> hold(lock_);
  // The callback edits a copy, so if it or the write throws, state_ still matches what was current
  // before.
  State changed = state_;
  body(changed);
  writeFileAtomically(statePath(), changed.json().dump(-1, ' ', false, Json::error_handler_t::replace));
  state_ = std::move(changed);
}

void ContentStore::saveLocked() const {
  try {
    // An ETag is server text; replace bytes that are not UTF-8 rather than
    // failing every later save.
    writeFileAtomically(statePath(), state_.json().dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception&) {
    // The state stays in memory; the next successful save writes it whole.
  }
}

std::optional<fs::path> ContentStore::modsDir() const {
  // The name is copied out so that the lock is not held during the disk lookup below.
  std::optional<std::string> gen;
  {
    std::lock_guard<std::mutex> hold(lock_);
    gen = state_.gen;
  }
  if (!gen) return std::nullopt;
  fs::path dir = root_ / *gen / "mods";
  std::error_code ec;
  if (!fs::exists(dir, ec)) return std::nullopt;
  return dir;
}

std::vector<ModRoot> ContentStore::roots(const fs::path& bundle) const {
  std::vector<ModRoot> out;
  // Downloaded mods are listed before the bundle, and the flag marks which root is the bundle's.
  if (auto dir = modsDir()) out.push_back({*dir, false});
  out.push_back({bundle, true});
  return out;
}

// Rebuilds the map from the .content.json in each mod folder, not from state.json. A folder whose
// record is missing or broken is left out, so the installation treats that mod as not installed
// and assembles it again if it is still planned.
std::map<std::string, ContentRelease> ContentStore::installed() const {
  std::map<std::string, ContentRelease> out;
  auto dir = modsDir();
  if (!dir) return out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string id = it->path().filename().string();
    auto bytes = readFile(it->path() / ".content.json");
    if (!bytes) continue;
    auto json = parseJson(*bytes);
    if (!json || !json->is_object()) continue;
    try {
      out.emplace(id, ContentRelease::fromJson(id, *json));
    } catch (const ContentError&) {
      // A record that no longer passes the release rules is ignored.
    }
  }
  return out;
}

std::optional<std::string> ContentStore::savedCatalog() const { return readFile(catalogPath()); }

}  // namespace ondrel
