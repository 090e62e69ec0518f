// The sync of preferences, device settings and user styles with the
// account's documents: users/<uid>/config/main, users/<uid> and
// users/<uid>/styles/<id>.

#include <algorithm>
#include <set>

#include "account/account_error.h"
#include "account/account_service.h"
#include "common/atomic_file.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "model/change_log.h"
#include "model/json_format.h"
#include "model/profile_store.h"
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
  return DEVICE_KEYS.contains(key) && !AccountService::LOCAL_ONLY.contains(key);
}

constexpr std::chrono::milliseconds PUSH_DELAY{1500};

}  // namespace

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
    auto got = rest_.get(documentURL(docPath({"users", s->uid, "config", "main"})), token);
    reply = co_await got;
  } catch (const AccountError& e) {
    if (e.status() != 404) throw;
    missing = true;  // the document does not exist yet
  }
  if (missing) co_return;

  const Json* fields = jsonMember(reply, "fields");
  Json m = fields ? fromFields(*fields) : Json::object();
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
  if (memberString(m, "updatedBy") == CLIENT_KIND) co_return;  // written by this kind of client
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
  Json doc = {{"updatedBy", CLIENT_KIND}};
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
  auto commit = rest_.call("POST", documentURL(docPath({})) + ":commit", Json{{"writes", writes}}, token);
  Json reply = co_await commit;
  const Json* results = jsonMember(reply, "writeResults");
  if (!results || !results->is_array() || results->empty()) co_return;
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

Task<void> AccountService::pushStyle(Profile style) {
  auto s = session();
  if (!s || deleting()) co_return;
  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;
  Json write = {{"update", {{"name", docPath({"users", s->uid, "styles", style.id}).name()},
                            {"fields", toFields(styleJSON(style))}}},
                {"updateTransforms", Json::array({{{"fieldPath", "updatedAt"}, {"setToServerValue", "REQUEST_TIME"}}})}};
  if (deleting()) co_return;
  auto commit = rest_.call("POST", documentURL(docPath({})) + ":commit", Json{{"writes", Json::array({write})}}, token);
  co_await commit;
}

Task<void> AccountService::pushAllStyles() {
  if (!deps_.core) co_return;
  for (const auto& p : deps_.core->profiles().all()) {
    if (p.builtin) continue;
    auto push = pushStyle(p);
    co_await push;
  }
}

Task<void> AccountService::deleteStyle(std::string id) {
  auto s = session();
  if (!s || deleting()) co_return;
  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;
  auto del = rest_.call("DELETE", documentURL(docPath({"users", s->uid, "styles", id})), std::nullopt, token);
  co_await del;
}

void AccountService::styleChanged(const std::string& id, bool deleted) {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!session_ || applyingRemote) return;
    generation = ++styleGeneration_;
    unpushed_[id] = {deleted, generation};
  }
  std::weak_ptr<AccountService> weak = weak_from_this();
  deps_.main->post([weak, id] {
    if (auto self = weak.lock()) startDetached(self->sendStyleChange(id), [](std::exception_ptr) {});
  });
}

// Sends the unsent changes of one style, newest last; a failure's text goes
// to `error` and the change stays for the next pull to retry. One send per
// style at a time: a change made while one is under way is sent after it,
// so an older save can never land after a newer deletion.
Task<void> AccountService::sendStyleChange(std::string id) {
  if (!deps_.core || !sending_.insert(id).second) co_return;
  for (;;) {
    std::optional<Unpushed> change;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (auto it = unpushed_.find(id); it != unpushed_.end()) change = it->second;
    }
    if (!change) break;
    std::optional<std::string> failure;
    try {
      if (change->deleted) {
        auto del = deleteStyle(id);
        co_await del;
      } else if (auto p = deps_.core->profiles().get(id); p && !p->builtin) {
        auto push = pushStyle(*p);
        co_await push;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    std::lock_guard<std::mutex> g(lock_);
    if (failure) {
      error_ = failure;
      break;
    }
    // Done, unless a newer change of the style came meanwhile.
    auto it = unpushed_.find(id);
    if (it != unpushed_.end() && it->second.generation == change->generation) {
      unpushed_.erase(it);
      break;
    }
  }
  sending_.erase(id);
}

Task<void> AccountService::pullStyles() {
  auto s = session();
  if (!s || !deps_.core) co_return;
  AppCore& core = *deps_.core;

  // Local work that has not reached the account yet goes first.
  std::vector<std::string> waiting;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [id, change] : unpushed_) waiting.push_back(id);
  }
  for (const auto& id : waiting) {
    auto retry = sendStyleChange(id);
    co_await retry;
  }
  std::set<std::string> unsent;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [id, change] : unpushed_) unsent.insert(id);
  }

  auto tokenTask = idToken();
  const std::string token = co_await tokenTask;
  auto listing = rest_.get(documentURL(docPath({"users", s->uid, "styles"})) + "?pageSize=300", token);
  Json reply = co_await listing;
  const Json* docs = jsonMember(reply, "documents");
  int count = 0;
  if (docs && docs->is_array()) {
    for (const auto& d : *docs) {
      if (!d.is_object()) continue;
      const Json* fields = jsonMember(d, "fields");
      Json r = fields ? fromFields(*fields) : Json::object();
      r.erase("updatedAt");
      std::string id;
      if (auto own = memberString(r, "id")) {
        id = *own;
      } else if (auto name = memberString(d, "name")) {
        id = name->substr(name->rfind('/') + 1);
      } else {
        continue;
      }
      if (!validStyleID(id) || id.find("..") != std::string::npos) continue;
      if (unsent.count(id)) continue;  // the local change wins until it reaches the account
      if (auto p = core.profiles().get(id); p && p->builtin) continue;
      r["id"] = id;
      if (!r.contains("created_by")) r["created_by"] = "user";

      const auto path = core.paths().styles() / (id + ".json");
      std::optional<Json> existing;
      if (auto bytes = readFile(path)) {
        auto parsed = parseJson(*bytes);
        if (parsed && parsed->is_object()) existing = *parsed;
      }
      Json merged = existing ? *existing : Json::object();
      for (const auto& [k, v] : r.items()) merged[k] = v;
      const std::string bytes = prettyJson(merged);
      if (existing && prettyJson(*existing) == bytes) continue;
      try {
        writeFileAtomically(path, bytes);
        ++count;
      } catch (const std::exception&) {
        // Not counted; the next pull tries again.
      }
    }
  }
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
