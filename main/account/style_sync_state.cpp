/*
 * Remembers in one JSON document which styles each account was last in step with, and which were
 * deleted or kept off it. The first access reads the file once; after that, queries look at the
 * copy in memory, and edits run on it at once and are queued as functions. save() replays that
 * queue on whatever the file holds by then, so an edit may use only its captured values and the
 * document it is given. The public methods that touch the state take the lock first, and the
 * private ones expect it held.
 */
#include "account/style_sync_state.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "account/account_service.h"
#include "common/atomic_file.h"
#include "common/read_back.h"
#include "model/json_format.h"
#include "model/style.h"

namespace ondrel {

namespace {

constexpr const char* IN_STEP = "accounts";
constexpr const char* DELETED = "deleted";
constexpr const char* APART = "apart";
constexpr const char* SETTINGS = "settings";

bool mapsOfStrings(const Json& v) {
  return v.is_object() && std::all_of(v.begin(), v.end(), [](const Json& styles) {
           return styles.is_object() &&
                  std::all_of(styles.begin(), styles.end(), [](const Json& p) { return p.is_string(); });
         });
}

// Gives the reason a document can't be used, or nothing when it can. load() passes it on as its
// check, and save() asks it before merging into the file's content.
std::optional<std::string> whyUnusable(const Json& doc) {
  const Json* accounts = jsonMember(doc, IN_STEP);
  if (!accounts || !mapsOfStrings(*accounts)) return "accounts thiếu hoặc có mục sai kiểu";
  for (const char* key : {DELETED, APART})
    if (const Json* v = jsonMember(doc, key); v && !mapsOfStrings(*v)) return std::string(key) + " có mục sai kiểu";
  if (const Json* v = jsonMember(doc, SETTINGS); v && !v->is_string()) return "settings phải là chữ";
  return std::nullopt;
}

// Creates whatever level is missing or no object, so the reference can be written to directly.
// Listing ids through it can therefore leave an empty section in memory; entry() is the lookup
// that creates nothing.
Json& section(Json& state, const char* part, const std::string& uid) {
  Json& all = state[part];
  if (!all.is_object()) all = Json::object();
  Json& one = all[uid];
  if (!one.is_object()) one = Json::object();
  return one;
}

std::optional<std::string> entry(const Json& state, const char* part, const std::string& uid, const std::string& id) {
  const Json* all = jsonMember(state, part);
  const Json* one = all ? jsonMember(*all, uid) : nullptr;
  return one ? memberString(*one, id) : std::nullopt;
}

// The contains() checks come first because operator[] on a mutable document would create the
// missing part or account.
void dropEntry(Json& state, const char* part, const std::string& uid, const std::string& id) {
  if (Json* all = state.contains(part) ? &state[part] : nullptr; all && all->is_object() && all->contains(uid))
    (*all)[uid].erase(id);
}

// Every uid under any part of the state.
std::vector<std::string> uids(const Json& state) {
  std::vector<std::string> out;
  for (const char* part : {IN_STEP, DELETED, APART})
    if (const Json* all = jsonMember(state, part); all && all->is_object())
      for (const auto& [uid, styles] : all->items())
        if (std::find(out.begin(), out.end(), uid) == out.end()) out.push_back(uid);
  return out;
}

// Holds an exclusive lock on a file for its lifetime (none when it cannot be had).
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // A signal can interrupt the wait, so EINTR tries again. Closing the descriptor releases the
    // lock.
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// The digest covers the formatted text, so a change to the fields of styleJSON() or to the layout
// of prettyJson() alters the fingerprints, and stored ones no longer match styles nobody edited.
std::string StyleSyncState::fingerprint(const Style& style) {
  Json fields = AccountService::styleJSON(style);
  fields.erase("order");
  const std::string bytes = prettyJson(fields);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // 32 bytes make 64 hex digits; the 65th place is for the zero sodium_bin2hex writes, removed
  // below.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

void StyleSyncState::load() {
  if (loaded_) return;
  // Set before reading, so the file is read and reported at most once, whatever comes of it.
  loaded_ = true;
  ReadBackRules rules;
  rules.what = "file đồng bộ style";
  rules.check = whyUnusable;
  rules.report = report_;
  ReadBack read = readBack(file_, rules);
  // With this set, save() returns before it touches the file, and the state lives in memory only.
  keptOff_ = read.keepOff();
  if (read.doc) state_ = std::move(*read.doc);
}

void StyleSyncState::change(Change c) {
  load();
  c(state_);
  // Queued after it ran on memory, because save() runs it a second time on the file's newer
  // content.
  unsaved_.push_back(std::move(c));
}

std::optional<std::string> StyleSyncState::get(const std::string& uid, const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  return entry(state_, IN_STEP, uid, id);
}

std::vector<std::string> StyleSyncState::ids(const std::string& uid) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  std::vector<std::string> out;
  for (const auto& [id, print] : section(state_, IN_STEP, uid).items()) out.push_back(id);
  return out;
}

void StyleSyncState::set(const std::string& uid, const std::string& id, const std::string& print) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  // Nothing is queued when the entry already says this, so a sync without changes leaves save()
  // with nothing to write. A missing entry compares unequal to any print.
  if (entry(state_, IN_STEP, uid, id) == print && !entry(state_, DELETED, uid, id) && !entry(state_, APART, uid, id))
    return;
  change([uid, id, print](Json& s) {
    section(s, IN_STEP, uid)[id] = print;
    dropEntry(s, DELETED, uid, id);
    dropEntry(s, APART, uid, id);
  });
}

void StyleSyncState::forget(const std::string& uid, const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  change([uid, id](Json& s) {
    for (const char* part : {IN_STEP, DELETED, APART}) dropEntry(s, part, uid, id);
  });
}

void StyleSyncState::forgetAccount(const std::string& uid) {
  std::lock_guard<std::mutex> g(lock_);
  change([uid](Json& s) {
    for (const char* part : {IN_STEP, DELETED, APART})
      if (s.contains(part) && s[part].is_object()) s[part].erase(uid);
    if (memberString(s, SETTINGS) == uid) s.erase(SETTINGS);
  });
}

// Each account's fingerprint moves from in step to deleted. If A holds the style with print "ab"
// and B is signed in without it, A's deletion keeps "ab" and B gets one with no print. On replay
// the accounts come from the file, so one that another program brought in step meanwhile gets the
// deletion too.
void StyleSyncState::recordDeletion(const std::string& id, const std::optional<std::string>& signedIn) {
  std::lock_guard<std::mutex> g(lock_);
  change([id, signedIn](Json& s) {
    // uids() returns a copy, so sections can be created and entries erased during the walk.
    for (const auto& uid : uids(s)) {
      if (auto print = entry(s, IN_STEP, uid, id)) section(s, DELETED, uid)[id] = *print;
      dropEntry(s, IN_STEP, uid, id);
      dropEntry(s, APART, uid, id);
    }
    // Runs after the loop, so a deletion that already carries a fingerprint is not replaced.
    if (signedIn && !entry(s, DELETED, *signedIn, id)) section(s, DELETED, *signedIn)[id] = "";
  });
}

std::vector<std::string> StyleSyncState::deletions(const std::string& uid) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  std::vector<std::string> out;
  for (const auto& [id, print] : section(state_, DELETED, uid).items()) out.push_back(id);
  return out;
}

std::optional<std::string> StyleSyncState::apart(const std::string& uid, const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  return entry(state_, APART, uid, id);
}

void StyleSyncState::setApart(const std::string& uid, const std::string& id, const std::string& print) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  if (entry(state_, APART, uid, id) == print) return;
  change([uid, id, print](Json& s) { section(s, APART, uid)[id] = print; });
}

bool StyleSyncState::ownedElsewhere(const std::string& uid, const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  // An apart entry doesn't count, as it only says that the style was kept off that account.
  for (const auto& other : uids(state_))
    if (other != uid && (entry(state_, IN_STEP, other, id) || entry(state_, DELETED, other, id))) return true;
  return false;
}

std::optional<std::string> StyleSyncState::settingsOwner() {
  std::lock_guard<std::mutex> g(lock_);
  load();
  return memberString(state_, SETTINGS);
}

void StyleSyncState::setSettingsOwner(const std::string& uid) {
  std::lock_guard<std::mutex> g(lock_);
  load();
  if (memberString(state_, SETTINGS) == uid) return;
  change([uid](Json& s) { s[SETTINGS] = uid; });
}

void StyleSyncState::save() {
  std::lock_guard<std::mutex> g(lock_);
  if (unsaved_.empty() || keptOff_) return;
  try {
    // Held from the read to the end of the write, so another program taking the same lock can't
    // save in between and lose its entries.
    FileLock held(file_.string() + ".lock");
    // What another program on this folder saved meanwhile stays; our changes
    // go on top of it.
    Json base = state_;
    JsonFileRead now = readJsonObjectFile(file_);
    // If the file is missing or unusable, base stays the full memory state, which already includes
    // the queued changes. Otherwise they are replayed: a file that gained style x elsewhere, plus
    // our set() of y, ends up with both.
    if (now.doc && !whyUnusable(*now.doc)) {
      base = std::move(*now.doc);
      for (const auto& c : unsaved_) c(base);
    }
    // whyUnusable() refuses a document without this part, so even an empty one is written.
    if (!base.contains(IN_STEP)) base[IN_STEP] = Json::object();
    writeFileAtomically(file_, prettyJson(base), 0600);
    // Memory takes the merged state only after the write succeeded. An exception before this
    // leaves both the state and the queue as they were.
    state_ = std::move(base);
    unsaved_.clear();
  } catch (const std::exception&) {
    // Kept: the next save tries again.
  }
}

}  // namespace ondrel
