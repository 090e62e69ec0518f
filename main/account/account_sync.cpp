// The sync of preferences, device settings and user styles with the
// account's documents: users/<uid>/config/main, users/<uid> and
// users/<uid>/styles/<id>.

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "account/account_error.h"
#include "account/account_service.h"
#include "account/document_listing.h"
#include "common/atomic_file.h"
#include "common/grapheme.h"
#include "common/json_read.h"
#include "common/read_back.h"
#include "common/text_trim.h"
#include "core/app_core.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "model/style_files.h"
#include "model/style_id.h"
#include "model/style_limits.h"
#include "settings/config.h"
#include "settings/options.h"

namespace ondrel {

namespace {

// Set on the thread that applies pulled settings, for the length of that
// call only: the change notices it causes are not pushed back, while changes
// made on other threads meanwhile still are.
thread_local bool applyingRemote = false;

struct ApplyingRemote {
  ApplyingRemote() { applyingRemote = true; }
  ~ApplyingRemote() { applyingRemote = false; }
};

bool syncedDeviceKey(std::string_view key) {
  return DEVICE_KEYS.contains(key) && !LOCAL_DEVICE_KEYS.contains(key);
}

constexpr std::chrono::milliseconds PUSH_DELAY{1500};
// Styles asked for per listing page.
constexpr int LIST_PAGE = 300;

bool isHex32(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Nothing at all is at `path`.
bool absent(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A style the account's document database could not keep, or that it
// refused: never sent again as it is, and no reason to hold back the others.
class StyleRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The checks a style document from the account passes before it is merged:
// those of an imported style, then the types of the stored fields that an
// imported style does not carry. Throws CoreError with the reason.
void checkPulledStyle(const Json& r) {
  checkStyleFields(r);
  for (const char* key : {"modId", "created_by", "created", "base"}) {
    const Json* v = jsonMember(r, key);
    if (v && !v->is_string()) throw CoreError(std::string(key) + " phải là chữ");
  }
  for (const char* key : {"reference", "metrics"}) {
    const Json* v = jsonMember(r, key);
    if (v && !v->is_object()) throw CoreError(std::string(key) + " không hợp lệ");
    if (v && jsonNesting(*v) > kMaxStyleNesting) throw CoreError(STYLE_TOO_DEEP);
  }
  if (const Json* order = jsonMember(r, "order"); order && !jsonInt(*order))
    throw CoreError("order phải là số nguyên");
}

// The merge changes nothing the store reads: every key the document brings
// the local file holds already with an equal value (1 and 1.0 are equal),
// `order` aside.
bool sameAsLocal(const Json& existing, const Json& r) {
  for (const auto& [k, v] : r.items()) {
    if (k == "order") continue;
    const Json* mine = jsonMember(existing, k);
    if (!mine || *mine != v) return false;
  }
  return true;
}

}  // namespace

const std::string& AccountService::installationID() {
  if (!installation_.empty()) return installation_;
  const auto file = file_.parent_path() / "installation-id";
  if (auto bytes = readFile(file, 4096)) {
    const std::string id(trimWhitespace(*bytes, true));
    if (isHex32(id)) return installation_ = id;
  }
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) throw AccountError("không tạo được mã cài đặt");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char c : raw) {
    id += hex[c >> 4];
    id += hex[c & 15];
  }
  try {
    writeFileAtomically(file, id + "\n");
  } catch (const std::exception&) {
    // This run keeps the id; the next one makes another.
  }
  return installation_ = id;
}

void AccountService::noteOnce(const std::string& key, const std::string& line) {
  if (refused_.insert(key).second) note(line);
}

void AccountService::refused(const Json& document, const std::string& what, const std::string& why) {
  const std::string version = memberString(document, "name").value_or("") + " " +
                              memberString(document, "updateTime").value_or("") + " " + why;
  if (!refused_.insert(version).second) return;
  note("Bỏ qua " + what + " từ tài khoản: " + why);
}

bool AccountService::deleting() const {
  std::lock_guard<std::mutex> g(lock_);
  return deleting_;
}

// ---- Preferences and device settings ----

Task<void> AccountService::pullConfig() {
  auto s = session();
  if (!s || !deps_.core) co_return;
  Json reply;
  bool missing = false;
  try {
    auto got = database("GET", documentURL(docPath({"users", s->uid, "config", "main"})), std::nullopt);
    reply = co_await got;
  } catch (const AccountError& e) {
    if (e.status() != 404) throw;
    missing = true;  // the document does not exist yet
  }
  if (missing) co_return;

  const Json* fields = jsonMember(reply, "fields");
  Json m;
  try {
    m = fields ? fromFields(*fields) : Json::object();
  } catch (const AccountError& e) {
    refused(reply, "cài đặt", e.what());  // broken, not a failure of the pull
    co_return;
  }
  const std::string at = memberString(m, "updatedAt").value_or("");
  Json rp = {{"at", at}};
  for (const char* key : {"theme", "lang"})
    if (auto v = memberString(m, key)) rp[key] = *v;
  bool seen = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    seen = appliedRemote_ == at;
    remotePrefs_ = rp;
    if (!seen) appliedRemote_ = at;
  }
  if (seen) co_return;
  if (memberString(m, "updatedBy") == CLIENT_KIND && memberString(m, INSTALLATION_FIELD) == installationID())
    co_return;  // written here
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const char* key : {"theme", "lang"})
      if (auto v = memberString(m, key)) prefs_[key] = *v;
  }
  AppCore& core = *deps_.core;
  if (core.opts().test) co_return;
  const Json* device = jsonMember(m, "device");
  if (!device || !device->is_object()) co_return;
  Json retained = Json::object();
  for (const auto& [k, v] : device->items())
    if (syncedDeviceKey(k)) retained[k] = v;
  if (retained.empty()) co_return;
  {
    ApplyingRemote guard;
    core.setParams(retained, "app");
  }
  note("Đã nhận cài đặt sáo & hơi từ tài khoản");
}

Task<void> AccountService::pushConfigNow(bool touchUser, bool withSetup) {
  auto s = session();
  if (!s || !deps_.core || deleting()) co_return;
  if (!withSetup && !touchUser) co_return;
  AppCore& core = *deps_.core;
  const bool test = core.opts().test;
  Json snap = core.cfg().snapshot(true);

  Json device = Json::object();
  if (!test)
    for (std::string_view key : DEVICE_KEYS)
      if (syncedDeviceKey(key) && snap.contains(std::string(key))) device[std::string(key)] = snap[std::string(key)];
  std::map<std::string, std::string> prefs;
  {
    std::lock_guard<std::mutex> g(lock_);
    prefs = prefs_;
  }
  Json doc = {{"updatedBy", CLIENT_KIND}, {INSTALLATION_FIELD, installationID()}};
  if (!test) {
    doc["mod"] = core.activeModId();
    doc["style"] = core.activeStyleId();
  }
  for (const auto& [k, v] : prefs) doc[k] = v;
  Json mask = Json::array();
  for (const auto& [k, v] : doc.items()) mask.push_back(k);
  for (const auto& [k, v] : device.items()) mask.push_back("device." + k);
  if (!device.empty()) doc["device"] = device;

  Json writes = Json::array();
  if (withSetup)
    writes.push_back(
        {{"update", {{"name", docPath({"users", s->uid, "config", "main"}).name()}, {"fields", toFields(doc)}}},
         {"updateMask", {{"fieldPaths", mask}}},
         {"updateTransforms", Json::array({{{"fieldPath", "updatedAt"}, {"setToServerValue", "REQUEST_TIME"}}})}});
  if (touchUser) {
    writes.push_back(
        {{"update", {{"name", docPath({"users", s->uid}).name()}, {"fields", Json::object()}}},
         {"updateMask", {{"fieldPaths", Json::array()}}},
         {"updateTransforms",
          Json::array({{{"fieldPath", "lastSeen"}, {"setToServerValue", "REQUEST_TIME"}},
                       {{"fieldPath", "devices"},
                        {"appendMissingElements", {{"values", Json::array({{{"stringValue", CLIENT_KIND}}})}}}}})}});
  }
  if (deleting()) co_return;  // nothing is written back under an account being deleted
  Json reply;
  try {
    auto committed = commit(std::move(writes));
    reply = co_await committed;
  } catch (const std::exception&) {
    // Sent again by the next pull, and shown until then.
    if (withSetup) configUnpushed_ = true;
    throw;
  }
  if (withSetup) configUnpushed_ = false;
  if (!withSetup) co_return;
  const Json* results = jsonMember(reply, "writeResults");
  const Json* transforms = jsonMember((*results)[0], "transformResults");
  if (!transforms || !transforms->is_array() || transforms->empty()) co_return;
  if (auto stamp = memberString((*transforms)[0], "timestampValue")) {
    std::lock_guard<std::mutex> g(lock_);
    appliedRemote_ = *stamp;
  }
}

void AccountService::setupChanged() {
  if (!signedIn() || applyingRemote) return;
  std::weak_ptr<AccountService> weak = weak_from_this();
  deps_.main->post([weak] {
    if (auto self = weak.lock()) self->schedulePush();
  });
}

void AccountService::schedulePush() {
  const std::uint64_t generation = ++pushGeneration_;  // cancels the one scheduled before
  std::weak_ptr<AccountService> weak = weak_from_this();
  deps_.main->postAfter(PUSH_DELAY, [weak, generation] {
    auto self = weak.lock();
    if (!self || self->pushGeneration_ != generation) return;
    // A failure shows, and the next pull sends the settings again.
    startDetached(self->pushConfigNow(false), [weak](std::exception_ptr failed) {
      auto service = weak.lock();
      if (!failed || !service) return;
      try {
        std::rethrow_exception(failed);
      } catch (const std::exception& e) {
        service->setError(e.what());
      } catch (...) {
      }
    });
  });
}

void AccountService::cancelScheduledPush() {
  std::weak_ptr<AccountService> weak = weak_from_this();
  deps_.main->post([weak] {
    if (auto self = weak.lock()) ++self->pushGeneration_;
  });
}

void AccountService::setPrefs(const Json& body) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (auto theme = memberString(body, "theme"); theme && (*theme == "dark" || *theme == "light" || *theme == "system"))
      prefs_["theme"] = *theme;
    if (auto lang = memberString(body, "lang"); lang && (*lang == "vi" || *lang == "en")) prefs_["lang"] = *lang;
  }
  setupChanged();
}

// ---- Styles ----

namespace {

// A write that only changes the user document's list of deleted styles.
Json deletedListWrite(const std::string& userDocument, const char* change, const std::string& id) {
  return {{"update", {{"name", userDocument}, {"fields", Json::object()}}},
          {"updateMask", {{"fieldPaths", Json::array()}}},
          {"updateTransforms",
           Json::array({{{"fieldPath", AccountService::DELETED_STYLES_FIELD},
                         {change, {{"values", Json::array({{{"stringValue", id}}})}}}}})}};
}

}  // namespace

Json AccountService::styleJSON(const Style& style) {
  Json j = style.json(true);
  j.erase("builtin");
  j["order"] = style.order;
  for (auto it = j.begin(); it != j.end();) {
    if (it->is_null()) {
      it = j.erase(it);
    } else {
      ++it;
    }
  }
  return j;
}

Task<Json> AccountService::database(std::string method, std::string url, std::optional<Json> body,
                                    AccountRest::Reply expect) {
  for (int attempt = 0;; ++attempt) {
    auto tokenTask = idToken();
    const std::string token = co_await tokenTask;
    try {
      auto sent = method == "GET" ? rest_.get(url, token, expect) : rest_.call(method, url, body, token, expect);
      co_return co_await sent;
    } catch (const AccountError& e) {
      if (e.status() != 401 || attempt > 0) throw;
    }
    dropToken(token);  // rejected before its time: renewed once
  }
}

Task<std::string> AccountService::databaseText(std::string url) {
  for (int attempt = 0;; ++attempt) {
    auto tokenTask = idToken();
    const std::string token = co_await tokenTask;
    try {
      auto got = rest_.getText(url, token);
      co_return co_await got;
    } catch (const AccountError& e) {
      if (e.status() != 401 || attempt > 0) throw;
    }
    dropToken(token);
  }
}

Task<Json> AccountService::commit(Json writes) {
  const std::size_t count = writes.size();
  auto call = database("POST", documentURL(docPath({})) + ":commit", Json{{"writes", std::move(writes)}});
  Json reply = co_await call;
  // A write counts as done only with its result; anything else is sent again.
  const Json* results = jsonMember(reply, "writeResults");
  if (!results || !results->is_array() || results->size() != count ||
      !std::all_of(results->begin(), results->end(), [](const Json& r) { return r.is_object(); }))
    throw AccountError(BAD_REPLY);
  co_return reply;
}

Task<std::optional<std::string>> AccountService::pushStyle(Style style) {
  auto s = session();
  if (!s || deleting()) co_return std::nullopt;
  if (styleNesting(style) > kMaxStyleNesting) throw StyleRefused(STYLE_TOO_DEEP);
  Json writes = Json::array();
  writes.push_back({{"update", {{"name", docPath({"users", s->uid, "styles", style.id}).name()},
                                {"fields", toFields(styleJSON(style))}}},
                    {"updateTransforms",
                     Json::array({{{"fieldPath", "updatedAt"}, {"setToServerValue", "REQUEST_TIME"}}})}});
  // Sent for the first time: no longer among the account's deleted styles.
  if (!syncState_.get(s->uid, style.id))
    writes.push_back(deletedListWrite(docPath({"users", s->uid}).name(), "removeAllFromArray", style.id));
  if (deleting()) co_return std::nullopt;
  std::optional<std::string> refusal;
  try {
    auto committed = commit(std::move(writes));
    co_await committed;
  } catch (const AccountError& e) {
    if (e.status() != 400) throw;
    refusal = e.what();  // the document itself is refused: sending it again would not help
  }
  if (refusal) throw StyleRefused(*refusal);
  co_return s->uid;
}

Task<void> AccountService::pushAllStyles() {
  auto s = session();
  if (!s || !deps_.core) co_return;
  for (const auto& id : queueOutOfStep(s->uid)) {
    auto sent = sendStyleChange(id);
    if (auto failure = co_await sent) throw AccountError(*failure);
  }
}

Task<std::optional<std::string>> AccountService::deleteStyle(std::string id) {
  auto s = session();
  if (!s || deleting()) co_return std::nullopt;
  // Listed on the account first, so a computer that lost its record never
  // sends it back, not even while the document is going.
  auto marked = commit(Json::array({deletedListWrite(docPath({"users", s->uid}).name(), "appendMissingElements", id)}));
  co_await marked;
  auto del = database("DELETE", documentURL(docPath({"users", s->uid, "styles", id})), std::nullopt);
  co_await del;
  co_return s->uid;
}

void AccountService::styleChanged(const std::string& id, bool deleted) {
  if (applyingRemote) return;
  std::optional<std::string> uid;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (session_) uid = session_->uid;
  }
  if (deleted) {
    // Recorded as it happens, signed in or not: an account loses a style
    // only because the player deleted it here.
    syncState_.recordDeletion(id, uid);
    syncState_.save();
  }
  if (!uid) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!session_) return;
    generation = ++styleGeneration_;
    unpushed_[id] = {deleted, generation};
    changedAt_[id] = generation;
  }
  std::weak_ptr<AccountService> weak = weak_from_this();
  deps_.main->post([weak, id] {
    if (auto self = weak.lock())
      startDetached([](std::shared_ptr<AccountService> service, std::string style) -> Task<void> {
        auto sent = service->sendStyleChange(style);
        if (auto failure = co_await sent) service->setError(*failure);
      }(self, id), [](std::exception_ptr) {});
  });
}

std::vector<std::string> AccountService::queueOutOfStep(const std::string& uid) {
  AppCore& core = *deps_.core;
  std::vector<std::pair<std::string, bool>> changes;  // id, deleted
  std::set<std::string> here;
  // Only styles once in step with this account and changed since; the pull
  // decides about the others.
  for (const auto& p : core.styles().all()) {
    if (p.builtin) continue;
    here.insert(p.id);
    if (auto known = syncState_.get(uid, p.id); known && *known != StyleSyncState::fingerprint(p))
      changes.emplace_back(p.id, false);
  }
  // The deletions the player made; a style made again under the same id
  // since is sent instead.
  for (const auto& id : syncState_.deletions(uid)) changes.emplace_back(id, !here.contains(id));

  std::vector<std::string> waiting;
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [id, deleted] : changes) {
    // A change already waiting is newer than what was seen here.
    if (unpushed_.try_emplace(id, Unpushed{deleted, styleGeneration_ + 1}).second) changedAt_[id] = ++styleGeneration_;
    waiting.push_back(id);
  }
  for (const auto& [id, change] : unpushed_)
    if (std::find(waiting.begin(), waiting.end(), id) == waiting.end()) waiting.push_back(id);
  return waiting;
}

// Sends the unsent changes of one style, newest last, and records what
// reached the account as in step with it; a failure leaves the change
// waiting for the next pull or sync. One send per style at a time: a change
// made while one is under way is sent after it, so an older save can never
// land after a newer deletion. A style the account cannot keep is named in
// the change log and left as it is here; it holds up nothing else.
Task<std::optional<std::string>> AccountService::sendStyleChange(std::string id) {
  if (!deps_.core || !sending_.insert(id).second) co_return std::nullopt;
  std::optional<std::string> failure;
  for (;;) {
    std::optional<Unpushed> change;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (auto it = unpushed_.find(id); it != unpushed_.end()) change = it->second;
    }
    if (!change) break;
    try {
      // What the folder holds now decides: the notices of a save and a
      // deletion made at once on two threads may arrive in either order.
      auto p = deps_.core->styles().get(id);
      if (p && !p->builtin) {
        auto push = pushStyle(*p);
        if (auto uid = co_await push) syncState_.set(*uid, id, StyleSyncState::fingerprint(*p));
      } else if (!p && change->deleted) {
        auto del = deleteStyle(id);
        if (auto uid = co_await del) syncState_.forget(*uid, id);
      }
    } catch (const StyleRefused& e) {
      noteOnce("refused " + id + " " + e.what(), "Tài khoản không giữ được style '" + id + "': " + e.what());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    syncState_.save();
    if (failure) break;
    // Done, unless a newer change of the style came meanwhile.
    std::lock_guard<std::mutex> g(lock_);
    auto it = unpushed_.find(id);
    if (it != unpushed_.end() && it->second.generation == change->generation) {
      unpushed_.erase(it);
      break;
    }
  }
  sending_.erase(id);
  co_return failure;
}

std::optional<std::filesystem::path> AccountService::pullTarget(const std::string& id) {
  const auto folder = deps_.core->styles().userDir();
  const auto named = folder / (id + ".json");
  if (absent(named)) return named;
  if (JsonFileRead read = readJsonObjectFile(named); read.doc) {
    auto held = Style::fromJson(*read.doc, false);
    if (held && held->id != id) return uniqueFile(folder, id, ".json");  // another style's file stays as it is
    if (held) return named;
  }
  // A damaged file: its bytes are kept aside before the account's copy
  // takes its place.
  ReadBackRules rules;
  rules.what = "file style";
  rules.check = [](const Json& doc) -> std::optional<std::string> {
    if (Style::fromJson(doc, false)) return std::nullopt;
    return "không phải style";
  };
  rules.report = [this](const std::string& line) { note(line); };
  const ReadBack back = readBack(named, rules);
  if (back.movedTo) return named;
  return std::nullopt;  // it stays; the next pull looks again
}

Task<std::set<std::string>> AccountService::deletedOnAccount(std::string uid) {
  std::set<std::string> out;
  Json reply;
  bool missing = false;
  try {
    auto got = database("GET", documentURL(docPath({"users", uid})), std::nullopt);
    reply = co_await got;
  } catch (const AccountError& e) {
    if (e.status() != 404) throw;
    missing = true;
  }
  if (missing) co_return out;
  Json fields;
  try {
    const Json* f = jsonMember(reply, "fields");
    fields = f ? fromFields(*f) : Json::object();
  } catch (const AccountError&) {
    co_return out;  // a broken user document lists nothing
  }
  if (const Json* list = jsonMember(fields, DELETED_STYLES_FIELD); list && list->is_array())
    for (const Json& id : *list)
      if (id.is_string()) out.insert(id.get<std::string>());
  co_return out;
}

Task<std::vector<std::string>> AccountService::settleUnknown(std::string uid, std::set<std::string> listed) {
  std::vector<std::string> queued;
  std::optional<std::set<std::string>> deletedThere;  // asked for once, when needed
  for (const auto& p : deps_.core->styles().all()) {
    if (p.builtin || listed.contains(p.id) || syncState_.get(uid, p.id) || syncState_.apart(uid, p.id)) continue;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (unpushed_.contains(p.id)) continue;
    }
    const std::string print = StyleSyncState::fingerprint(p);
    if (syncState_.ownedElsewhere(uid, p.id)) {
      syncState_.setApart(uid, p.id, print);
      noteOnce("apart " + uid + " " + p.id,
               "Style '" + p.name + "' là của tài khoản khác: không gửi lên tài khoản này");
      continue;
    }
    if (!deletedThere) {
      auto got = deletedOnAccount(uid);
      deletedThere = co_await got;
    }
    if (deletedThere->contains(p.id)) {
      syncState_.setApart(uid, p.id, print);
      noteOnce("deleted " + uid + " " + p.id,
               "Style '" + p.name + "' đã bị xoá khỏi tài khoản ở máy khác: giữ ở máy này, không gửi lên");
      continue;
    }
    std::lock_guard<std::mutex> g(lock_);
    if (unpushed_.try_emplace(p.id, Unpushed{false, styleGeneration_ + 1}).second)
      changedAt_[p.id] = ++styleGeneration_;
    queued.push_back(p.id);
  }
  syncState_.save();
  co_return queued;
}

Task<void> AccountService::pullStyles() {
  auto s = session();
  if (!s || !deps_.core) co_return;
  AppCore& core = *deps_.core;
  const std::string uid = s->uid;

  // Local work that has not reached the account yet goes first.
  for (const auto& id : queueOutOfStep(uid)) {
    auto retry = sendStyleChange(id);
    if (auto failure = co_await retry) setError(*failure);
  }
  // The local change wins until it reaches the account, and a listing asked
  // for before a change here is too old to undo it (a style deleted here
  // meanwhile would come back).
  std::uint64_t asked = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    asked = styleGeneration_;
  }
  auto waiting = [this, &asked](const std::string& id) {
    std::lock_guard<std::mutex> g(lock_);
    auto changed = changedAt_.find(id);
    return unpushed_.contains(id) || (changed != changedAt_.end() && changed->second > asked);
  };

  // Every page; a document that cannot be read is skipped with a line.
  std::vector<ListedDocument> listed;
  const std::string list = documentURL(docPath({"users", uid, "styles"})) + "?pageSize=" + std::to_string(LIST_PAGE);
  std::set<std::string> pages;
  std::string page;
  for (;;) {
    auto got = databaseText(page.empty() ? list : list + "&pageToken=" + percentEncode(page));
    const std::string body = co_await got;
    ListingPage read = readListing(body);
    for (auto& d : read.documents) listed.push_back(std::move(d));
    if (!read.next || read.next->empty() || !pages.insert(*read.next).second) break;
    page = *read.next;
  }

  std::set<std::string> present;  // the ids the account holds, readable or not
  int count = 0;
  bool copied = false;
  for (const auto& d : listed) {
    const std::string named = d.name.substr(d.name.rfind('/') + 1);
    if (!named.empty()) present.insert(named);
    if (!d.doc) {
      refused(Json{{"name", d.name}}, "style '" + named + "'", d.problem);
      continue;
    }
    const Json& doc = *d.doc;
    const bool hasName = !d.name.empty();
    const Json* fields = jsonMember(doc, "fields");
    Json r;
    try {
      r = fields ? fromFields(*fields) : Json::object();
    } catch (const AccountError& e) {
      refused(doc, "style '" + named + "'", e.what());
      continue;
    }
    r.erase("updatedAt");
    std::string id;
    if (const Json* own = jsonMember(r, "id")) {
      // A document names its style twice; both must agree, or it could
      // overwrite another style's file.
      if (!own->is_string() || (hasName && own->get<std::string>() != named)) {
        refused(doc, "style '" + named + "'", own->is_string() ? "mã style không khớp tài liệu" : "mã style không hợp lệ");
        continue;
      }
      id = own->get<std::string>();
    } else if (hasName) {
      id = named;
    } else {
      continue;
    }
    if (!validStyleID(id) || id.find("..") != std::string::npos) {
      refused(doc, "style '" + id + "'", "mã style không hợp lệ");
      continue;
    }
    present.insert(id);
    if (waiting(id)) continue;
    auto local = core.styles().get(id);
    if (local && local->builtin) continue;
    if (!local) {
      const auto pending = syncState_.deletions(uid);
      if (std::find(pending.begin(), pending.end(), id) != pending.end()) continue;  // deleted here, not yet there
    }
    r["id"] = id;
    if (!r.contains("created_by")) r["created_by"] = "user";
    try {
      checkPulledStyle(r);
    } catch (const CoreError& e) {
      refused(doc, "style '" + id + "'", e.what());
      continue;
    }

    bool keptBoth = false;
    if (local && !syncState_.get(uid, id)) {
      // Never in step with this account here: what each side holds decides.
      auto theirs = Style::fromJson(r, false);
      const std::string mine = StyleSyncState::fingerprint(*local);
      if (theirs && StyleSyncState::fingerprint(*theirs) == mine) {
        syncState_.set(uid, id, mine);
        syncState_.save();
        continue;
      }
      if (syncState_.apart(uid, id) || syncState_.ownedElsewhere(uid, id)) {
        // Another account's style under the same id: neither is mixed into the other.
        syncState_.setApart(uid, id, mine);
        refused(doc, "style '" + id + "'", "trùng mã với một style của tài khoản khác ở máy này");
        continue;
      }
      // Neither is known to be newer: the account's copy becomes the style
      // and this computer's is kept beside it as a new style.
      Style copy = *local;
      const std::string suffix = LOCAL_COPY_SUFFIX;
      copy.name = style_limits::cut(local->name, style_limits::nameChars - graphemeCount(suffix)) + suffix;
      copy.id = core.styles().uniqueID(copy.name);
      try {
        writeUniqueFile(core.styles().userDir(), copy.id, ".json", prettyJson(copy.storedJson()));
      } catch (const std::exception&) {
        continue;  // the local copy stays the style; the next pull tries again
      }
      note("Style '" + local->name + "' ở máy này khác bản trên tài khoản: giữ cả hai, bản ở máy này là '" +
           copy.name + "'");
      keptBoth = true;
      copied = true;
    }

    // The file the style was read from, whatever its name; a style new here
    // never goes into a file that holds another one.
    const auto path = local ? std::optional(core.styles().fileOf(id)) : pullTarget(id);
    if (!path) continue;
    std::optional<Json> existing;
    if (auto bytes = readFile(*path)) {
      auto parsed = parseJson(*bytes);
      if (parsed && parsed->is_object()) existing = std::move(*parsed);
    }
    if (!keptBoth && existing && sameAsLocal(*existing, r)) {
      if (auto p = Style::fromJson(*existing, false)) syncState_.set(uid, id, StyleSyncState::fingerprint(*p));
      continue;
    }
    Json merged = existing ? std::move(*existing) : Json::object();
    for (auto it = r.begin(); it != r.end(); ++it) merged[it.key()] = std::move(it.value());
    const std::string bytes = prettyJson(merged);
    // Never a file the store would skip: what is written must read back
    // as this style.
    auto back = parseJson(bytes);
    auto style = back && back->is_object() ? Style::fromJson(*back, false) : std::nullopt;
    if (!style || style->id != id) {
      refused(doc, "style '" + id + "'", "style không đọc lại được");
      continue;
    }
    if (waiting(id)) continue;  // saved here meanwhile
    try {
      writeFileAtomically(*path, bytes);
      // Recorded with each file, so a pull cut short leaves the record true.
      syncState_.set(uid, id, StyleSyncState::fingerprint(*style));
      syncState_.save();
      ++count;
    } catch (const std::exception&) {
      // Not counted; the next pull tries again.
    }
  }
  if (count > 0 || copied) core.styles().reload();
  if (count > 0) note("Đã nhận " + std::to_string(count) + " style từ tài khoản");

  // Local styles this account was never in step with and does not hold.
  auto settling = settleUnknown(uid, present);
  const std::vector<std::string> queued = co_await settling;
  for (const auto& id : queued) {
    auto sent = sendStyleChange(id);
    if (auto failure = co_await sent) setError(*failure);
  }
  syncState_.save();
}

Task<void> AccountService::syncAll(bool) {
  auto s = session();
  if (!s) co_return;
  {
    std::lock_guard<std::mutex> g(lock_);
    busy_ = "sync";
    error_.reset();
  }
  std::optional<std::string> failure;
  try {
    auto a = pullConfig();
    co_await a;
    // This computer's set-up goes to an account only when it was last in
    // step with that account (or with none).
    const auto owner = syncState_.settingsOwner();
    const bool ownSetup = !owner || *owner == s->uid;
    auto b = pushConfigNow(true, ownSetup);
    co_await b;
    if (!ownSetup) note("Chưa gửi cài đặt sáo & hơi của tài khoản trước lên tài khoản này");
    syncState_.setSettingsOwner(s->uid);
    syncState_.save();
    auto c = pushAllStyles();
    co_await c;
    auto d = pullStyles();
    co_await d;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::lock_guard<std::mutex> g(lock_);
  if (failure) {
    busy_.reset();
    error_ = failure;
    co_return;
  }
  lastSync_ = deps_.now();
  busy_.reset();
  error_.reset();
}

}  // namespace ondrel
