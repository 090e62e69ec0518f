/*
 * Holds the account's visible state and drives the periodic pull. Connection threads read and set
 * that state under lock_, while timer and network work is posted to the main queue with weak
 * pointers, so a queued task does not keep the service alive. start begins the timer and a full
 * sync; each tick then runs pull, which records either a failure text or the time of success. The
 * address helpers at the end throw without a configuration, so their callers need a handler.
 */
#include "account/account_service.h"

#include <future>

#include "account/account_error.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "model/change_log.h"
#include "model/json_format.h"

namespace ondrel {

// Members are built in the order of their declaration: the syncState_ callback uses deps_, and
// rest_ refers to workers_, both of which exist by then.
AccountService::AccountService(std::optional<FirebaseConfig> config, std::filesystem::path file, AccountDeps deps)
    : config_(std::move(config)),
      file_(std::move(file)),
      deps_(std::move(deps)),
      syncState_(file_.parent_path() / "style-sync.json", [this](const std::string& line) { note(line); }),
      rest_(deps_.http ? deps_.http : std::make_shared<CurlHttpClient>(), *deps_.main, workers_) {
  rest_.limit = deps_.requestLimit;
  // Called last, when every member, the keyring queue included, has been built.
  readSessionFile();
}

AccountService::~AccountService() {
  // Tokens still on their way to the keyring are stored before the queue
  // stops, unless the keyring hangs.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The queue is serial, so this task runs after all tokens posted earlier. If the post is not
  // accepted there is no wait. The promise is shared because the task may still run after the five
  // seconds are over.
  if (keyring_.post([done] { done->set_value(); })) finished.wait_for(std::chrono::seconds(5));
  stopTimer();
}

bool AccountService::signedIn() const {
  std::lock_guard<std::mutex> g(lock_);
  return session_.has_value();
}

std::optional<Session> AccountService::session() const {
  std::lock_guard<std::mutex> g(lock_);
  return session_;
}

void AccountService::setWindow(std::weak_ptr<AccountWindow> window) {
  std::lock_guard<std::mutex> g(lock_);
  window_ = std::move(window);
}

// The caller gets a strong pointer, which keeps the window alive while in use, or null once it is
// gone.
std::shared_ptr<AccountWindow> AccountService::window() const {
  std::lock_guard<std::mutex> g(lock_);
  return window_.lock();
}

// Built under one lock so that all fields describe the same moment. Calling signedIn() or
// session() in here would lock the mutex a second time.
Json AccountService::json() const {
  std::lock_guard<std::mutex> g(lock_);
  Json doc;
  // A configuration without a client ID still shows its project but counts as not configured.
  doc["configured"] = config_ && !config_->clientID.empty();
  doc["project"] = config_ ? Json(config_->projectID) : Json(nullptr);
  doc["signed_in"] = session_.has_value();
  doc["busy"] = busy_ ? Json(*busy_) : Json(nullptr);
  doc["error"] = error_ ? Json(*error_) : Json(nullptr);
  doc["last_sync"] = lastSync_ ? Json(iso8601(*lastSync_)) : Json(nullptr);
  doc["remote_prefs"] = remotePrefs_;
  if (session_) {
    std::string provider;
    // The stored provider comes first, then the sign_in_provider claim inside the ID token's
    // "firebase" object, and last the Google provider ID. A session with neither provider nor
    // token thus shows as Google.
    if (session_->provider) {
      provider = *session_->provider;
    } else {
      Json claims = session_->idToken ? jwtClaims(*session_->idToken) : Json::object();
      const Json* firebase = jsonMember(claims, "firebase");
      auto named = firebase ? memberString(*firebase, "sign_in_provider") : std::nullopt;
      provider = named ? *named : (config_ ? config_->googleProviderID : DEFAULT_GOOGLE_PROVIDER_ID);
    }
    doc["user"] = {{"uid", session_->uid},
                   {"email", session_->email.value_or("")},
                   {"name", session_->name.value_or("")},
                   {"photo", session_->photo.value_or("")},
                   {"provider", provider}};
  }
  return doc;
}

void AccountService::start() {
  if (!signedIn()) return;
  std::weak_ptr<AccountService> weak = weak_from_this();
  deps_.main->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->startTimer();
    startDetached(self->syncAll(false));
  });
}

void AccountService::startTimer() {
  // Cancels the earlier timer, so calling this again restarts the period instead of adding a
  // second pull.
  stopTimer();
  std::weak_ptr<AccountService> weak = weak_from_this();
  timer_ = deps_.main->repeat(std::chrono::duration_cast<MainQueue::Duration>(PULL_PERIOD), [weak] {
    if (auto self = weak.lock()) startDetached(self->pull());
  });
}

void AccountService::stopTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

// Runs in the order push, settings, styles. A failed push does not stop the pulls, but failed
// settings skip the styles. If both a push and a pull fail, the later text is the one shown.
Task<void> AccountService::pull() {
  if (!signedIn()) co_return;
  std::optional<std::string> failure;
  if (configUnpushed_) {
    // The settings whose last push failed are sent again first.
    try {
      auto again = pushConfigNow(false);
      co_await again;
    } catch (const std::exception& e) {
      // Kept rather than returned at once, so the account's changes still arrive while pushing
      // fails.
      failure = e.what();
    }
  }
  try {
    auto config = pullConfig();
    co_await config;
    auto styles = pullStyles();
    co_await styles;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) {
    setError(*failure);
    co_return;
  }
  // Taken only after the last co_await, since a lock held across a suspension would block json()
  // and the other readers. The time moves only when every step succeeded.
  std::lock_guard<std::mutex> g(lock_);
  lastSync_ = deps_.now();
}

// Takes lock_ itself, so it must not be called with the lock held.
void AccountService::setError(const std::string& text) {
  std::lock_guard<std::mutex> g(lock_);
  error_ = text;
}

void AccountService::note(const std::string& line) const {
  if (deps_.log) deps_.log->add("app", "", line);
}

// `method` must not carry a query of its own, because "?key=" is appended directly to it.
std::string AccountService::identity(const std::string& method) const {
  if (!config_) throw AccountError(NO_FIREBASE_CONFIG);
  return config_->endpoint(Endpoint::identityToolkit) + method + "?key=" + percentEncode(config_->apiKey);
}

DocPath AccountService::docPath(std::initializer_list<std::string_view> segments) const {
  if (!config_) throw AccountError(NO_FIREBASE_CONFIG);
  return DocPath(config_->projectID, segments);
}

std::string AccountService::documentURL(const DocPath& path) const {
  if (!config_) throw AccountError(NO_FIREBASE_CONFIG);
  return config_->endpoint(Endpoint::firestore) + path.urlPath();
}

// The service has to be owned by a shared_ptr: without one weak_from_this() is empty and the
// posted tasks would return at once. `core` is kept as a plain pointer and must outlive the
// service. No HTTP client is set, so the constructor makes the libcurl one.
std::shared_ptr<AccountService> makeAccountService(AppCore& core) {
  AccountDeps deps;
  deps.core = &core;
  deps.main = &core.mainQueue();
  deps.log = &core.log();
  deps.headless = core.opts().headless;
  return std::make_shared<AccountService>(FirebaseConfig::load(core.resourceDir() / "identity.json"),
                                          core.paths().support() / "account.json", std::move(deps));
}

}  // namespace ondrel
