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
#include "common/atomic_file.h"
#include "common/json_read.h"
#include "common/text_trim.h"
#include "core/app_core.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/profile_store.h"
#include "model/style_files.h"
#include "model/style_id.h"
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

bool isHex32(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Nothing at all is at `path`: a style file that is gone, not one that
// merely cannot be read.
bool absent(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool isFolder(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;
  Json reply;
  bool missing = false;
  try {
    auto got = rest_.get(documentURL(docPath({"users", s->uid, "config", "main"})), token, AccountRest::Reply::object);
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

Task<void> AccountService::pushConfigNow(bool touchUser) {
  auto s = session();
  if (!s || !deps_.core || deleting()) co_return;
  AppCore& core = *deps_.core;
  const bool test = core.opts().test;
  Json snap = core.cfg().snapshot(true);
  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;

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
    doc["mod"] = core.activeModID();
    doc["style"] = core.activeProfileID();
  }
  for (const auto& [k, v] : prefs) doc[k] = v;
  Json mask = Json::array();
  for (const auto& [k, v] : doc.items()) mask.push_back(k);
  for (const auto& [k, v] : device.items()) mask.push_back("device." + k);
  if (!device.empty()) doc["device"] = device;

  Json writes = Json::array();
  writes.push_back({{"update", {{"name", docPath({"users", s->uid, "config", "main"}).name()}, {"fields", toFields(doc)}}},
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
  auto committed = commit(std::move(writes), token);
  Json reply = co_await committed;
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
    startDetached(self->pushConfigNow(false), [](std::exception_ptr) {});  // the next change or sync pushes again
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

Json AccountService::styleJSON(const Profile& style) {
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

Task<Json> AccountService::commit(Json writes, std::string token) {
  const std::size_t count = writes.size();
  auto call = rest_.call("POST", documentURL(docPath({})) + ":commit", Json{{"writes", std::move(writes)}}, token,
                         AccountRest::Reply::object);
  Json reply = co_await call;
  // A write counts as done only with its result; anything else is sent again.
  const Json* results = jsonMember(reply, "writeResults");
  if (!results || !results->is_array() || results->size() != count ||
      !std::all_of(results->begin(), results->end(), [](const Json& r) { return r.is_object(); }))
    throw AccountError(BAD_REPLY);
  co_return reply;
}

Task<std::optional<std::string>> AccountService::pushStyle(Profile style) {
  auto s = session();
  if (!s || deleting()) co_return std::nullopt;
  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;
  Json write = {{"update", {{"name", docPath({"users", s->uid, "styles", style.id}).name()},
                            {"fields", toFields(styleJSON(style))}}},
                {"updateTransforms", Json::array({{{"fieldPath", "updatedAt"}, {"setToServerValue", "REQUEST_TIME"}}})}};
  if (deleting()) co_return std::nullopt;
  auto committed = commit(Json::array({write}), token);
  co_await committed;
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
  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;
  auto del = rest_.call("DELETE", documentURL(docPath({"users", s->uid, "styles", id})), std::nullopt, token,
                        AccountRest::Reply::object);
  co_await del;
  co_return s->uid;
}

void AccountService::styleChanged(const std::string& id, bool deleted) {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!session_ || applyingRemote) return;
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
  for (const auto& p : core.profiles().all()) {
    if (p.builtin) continue;
    here.insert(p.id);
    if (syncState_.get(uid, p.id) != StyleSyncState::fingerprint(p)) changes.emplace_back(p.id, false);
  }
  // A style in step once and gone from here since was deleted here. Only
  // when its file is gone too, from a folder that is there: a file that
  // cannot be read, or a folder that went missing, deletes nothing.
  const auto folder = core.paths().styles();
  if (isFolder(folder))
    for (const auto& id : syncState_.ids(uid))
      if (!here.contains(id) && validStyleID(id) && absent(folder / (id + ".json"))) changes.emplace_back(id, true);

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
// land after a newer deletion.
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
      if (change->deleted) {
        auto del = deleteStyle(id);
        if (auto uid = co_await del) syncState_.forget(*uid, id);
      } else if (auto p = deps_.core->profiles().get(id); p && !p->builtin) {
        auto push = pushStyle(*p);
        if (auto uid = co_await push) syncState_.set(*uid, id, StyleSyncState::fingerprint(*p));
      }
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

Task<void> AccountService::pullStyles() {
  auto s = session();
  if (!s || !deps_.core) co_return;
  AppCore& core = *deps_.core;

  // Local work that has not reached the account yet goes first.
  for (const auto& id : queueOutOfStep(s->uid)) {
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

  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;
  auto listing = rest_.get(documentURL(docPath({"users", s->uid, "styles"})) + "?pageSize=300", token,
                           AccountRest::Reply::object);
  Json reply = co_await listing;
  const Json* docs = jsonMember(reply, "documents");
  int count = 0;
  if (docs && docs->is_array()) {
    for (const auto& d : *docs) {
      if (!d.is_object()) continue;
      const auto name = memberString(d, "name");
      const std::string named = name ? name->substr(name->rfind('/') + 1) : "";
      const Json* fields = jsonMember(d, "fields");
      Json r;
      try {
        r = fields ? fromFields(*fields) : Json::object();
      } catch (const AccountError& e) {
        refused(d, "style '" + named + "'", e.what());
        continue;
      }
      r.erase("updatedAt");
      std::string id;
      if (const Json* own = jsonMember(r, "id")) {
        // A document names its style twice; both must agree, or it could
        // overwrite another style's file.
        if (!own->is_string() || (name && own->get<std::string>() != named)) {
          refused(d, "style '" + named + "'", own->is_string() ? "mã style không khớp tài liệu" : "mã style không hợp lệ");
          continue;
        }
        id = own->get<std::string>();
      } else if (name) {
        id = named;
      } else {
        continue;
      }
      if (!validStyleID(id) || id.find("..") != std::string::npos) {
        refused(d, "style '" + id + "'", "mã style không hợp lệ");
        continue;
      }
      if (waiting(id)) continue;
      if (auto p = core.profiles().get(id); p && p->builtin) continue;
      r["id"] = id;
      if (!r.contains("created_by")) r["created_by"] = "user";
      try {
        checkPulledStyle(r);
      } catch (const CoreError& e) {
        refused(d, "style '" + id + "'", e.what());
        continue;
      }

      // The file the style was read from, whatever its name: a second file
      // of the same id would be a second copy of the style.
      const auto path = core.profiles().fileOf(id);
      std::optional<Json> existing;
      if (auto bytes = readFile(path)) {
        auto parsed = parseJson(*bytes);
        if (parsed && parsed->is_object()) existing = std::move(*parsed);
      }
      if (existing && sameAsLocal(*existing, r)) {
        if (auto p = Profile::fromJson(*existing, false)) syncState_.set(s->uid, id, StyleSyncState::fingerprint(*p));
        continue;
      }
      Json merged = existing ? std::move(*existing) : Json::object();
      for (auto it = r.begin(); it != r.end(); ++it) merged[it.key()] = std::move(it.value());
      const std::string bytes = prettyJson(merged);
      // Never a file the store would skip: what is written must read back
      // as this style.
      auto back = parseJson(bytes);
      auto style = back && back->is_object() ? Profile::fromJson(*back, false) : std::nullopt;
      if (!style || style->id != id) {
        refused(d, "style '" + id + "'", "style không đọc lại được");
        continue;
      }
      if (waiting(id)) continue;  // saved here meanwhile
      try {
        writeFileAtomically(path, bytes);
        syncState_.set(s->uid, id, StyleSyncState::fingerprint(*style));
        ++count;
      } catch (const std::exception&) {
        // Not counted; the next pull tries again.
      }
    }
  }
  syncState_.save();
  if (count > 0) {
    core.profiles().reload();
    note("Đã nhận " + std::to_string(count) + " style từ tài khoản");
  }
}

Task<void> AccountService::syncAll(bool) {
  if (!signedIn()) co_return;
  {
    std::lock_guard<std::mutex> g(lock_);
    busy_ = "sync";
    error_.reset();
  }
  std::optional<std::string> failure;
  try {
    auto a = pullConfig();
    co_await a;
    auto b = pushConfigNow(true);
    co_await b;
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
