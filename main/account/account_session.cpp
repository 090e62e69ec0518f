// The stored session: account.json, the tokens in the credential store, and
// the ID token with its refresh.

#include <cmath>
#include <coroutine>
#include <future>
#include <system_error>

#include "account/account_error.h"
#include "account/account_service.h"
#include "common/atomic_file.h"
#include "common/numbers.h"
#include "common/read_back.h"

namespace ondrel {

namespace {

StoredTokens tokensOf(const Session& s) { return StoredTokens{s.refreshToken, s.idToken}; }

constexpr const char* SESSION_REFUSED =
    "Tài khoản không nhận phiên đăng nhập này nữa (tài khoản đã bị xoá hoặc phiên bị thu hồi): đã đăng xuất";

// What the identity service answers for a refresh token that is no good any
// more; a refusal for another reason (a bad API key) signs no one out.
constexpr const char* REFUSED_SESSION_CODES[] = {"INVALID_REFRESH_TOKEN", "TOKEN_EXPIRED", "USER_DISABLED",
                                                 "USER_NOT_FOUND"};

// The identity service's answer that the refresh token is no good any more
// (revoked, account deleted or disabled), as opposed to a failure to reach it
// or a garbled reply.
bool renewalRefused(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountError& e) {
    if (e.status() != 400 && e.status() != 401) return false;
    const std::string text = e.what();
    for (const char* code : REFUSED_SESSION_CODES)
      if (text.find(code) != std::string::npos) return true;
    return false;
  } catch (...) {
    return false;
  }
}

constexpr const char* MEMORY_ONLY_NOTE =
    "Không có kho khoá bí mật (Secret Service): lần đăng nhập này chỉ giữ đến khi thoát chương trình";

}  // namespace

CredentialStore& AccountService::store() {
  if (!store_) store_ = deps_.openStore ? deps_.openStore() : nullptr;
  if (!store_) store_ = std::make_unique<MemoryCredentialStore>();
  return *store_;
}

void AccountService::flushCredentials() { keyring_.sync([] {}); }

void AccountService::readSessionFile() {
  // An unusable file is moved aside before a sign-in or sign-out replaces it.
  ReadBackRules rules;
  rules.what = "file tài khoản";
  rules.check = [](const Json& doc) -> std::optional<std::string> {
    if (decodeSessionDocument(doc)) return std::nullopt;
    return "thiếu uid hoặc có mục sai kiểu";
  };
  rules.report = [this](const std::string& line) { note(line); };
  const ReadBack read = readBack(file_, rules);
  fileKeptOff_ = read.keepOff();
  if (!read.doc) return;
  auto file = decodeSessionDocument(*read.doc);
  if (!file) return;
  Session s = file->session;
  if (!s.refreshToken.empty()) {
    // An older file with the tokens themselves: use them, move them to the
    // credential store and rewrite the file without them.
    save(s);
    return;
  }
  if (file->hadTokens) {
    // A stray ID token without its refresh token: never keep it in the file.
    try {
      writeFileAtomically(file_, encodeSessionFile(s), 0600);
    } catch (const std::exception&) {
    }
  }
  auto found = std::make_shared<std::promise<std::optional<StoredTokens>>>();
  auto result = found->get_future();
  const std::string uid = s.uid;
  keyring_.post([this, found, uid] {
    StoredTokens tokens;
    LookupResult r = store().lookup(uid, tokens);
    found->set_value(r == LookupResult::found ? std::optional<StoredTokens>(tokens) : std::nullopt);
  });
  // A keyring that does not answer in time leaves us signed out, deleting nothing.
  if (result.wait_for(deps_.lookupLimit) != std::future_status::ready) return;
  auto tokens = result.get();
  if (!tokens) return;
  s.refreshToken = tokens->refreshToken;
  s.idToken = tokens->idToken;
  std::lock_guard<std::mutex> g(lock_);
  session_ = s;
}

void AccountService::save(const std::optional<Session>& s) {
  std::lock_guard<std::mutex> files(fileLock_);
  std::optional<Session> previous;
  {
    std::lock_guard<std::mutex> g(lock_);
    previous = session_;
    session_ = s;
  }
  if (s) {
    try {
      if (!fileKeptOff_) writeFileAtomically(file_, encodeSessionFile(*s), 0600);
    } catch (const std::exception&) {
      // The session stays in memory; the next save writes the file again.
    }
    std::optional<std::string> stale;
    if (previous && previous->uid != s->uid) stale = previous->uid;
    keyring_.post([this, uid = s->uid, tokens = tokensOf(*s), stale] {
      CredentialStore& st = store();
      st.store(uid, tokens);
      if (stale) st.remove(*stale);
      if (!st.persistent() && !memoryNoted_) {
        memoryNoted_ = true;
        note(MEMORY_ONLY_NOTE);
      }
    });
  } else {
    std::error_code ec;
    if (!fileKeptOff_) std::filesystem::remove(file_, ec);
    if (previous) keyring_.post([this, uid = previous->uid] { store().remove(uid); });
  }
}

// A refresh under way; callers that need a token meanwhile wait for it.
struct AccountService::Refresh {
  bool done = false;
  std::optional<std::string> token;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;
};

class AccountService::JoinRefresh {
 public:
  explicit JoinRefresh(std::shared_ptr<Refresh> r) : r_(std::move(r)) {}
  bool await_ready() const noexcept { return r_->done; }
  void await_suspend(std::coroutine_handle<> h) { r_->waiters.push_back(h); }
  std::string await_resume() const {
    if (r_->error) std::rethrow_exception(r_->error);
    return *r_->token;
  }

 private:
  std::shared_ptr<Refresh> r_;
};

Task<std::string> AccountService::idToken() {
  auto s = session();
  if (!s) throw AccountError(NOT_SIGNED_IN);
  if (s->idToken && s->expires && *s->expires > deps_.now()) co_return *s->idToken;
  if (refresh_) {
    JoinRefresh join(refresh_);
    co_return co_await join;
  }
  auto r = std::make_shared<Refresh>();
  refresh_ = r;
  try {
    auto refreshing = refreshToken(*s);
    r->token = co_await refreshing;
  } catch (...) {
    r->error = std::current_exception();
  }
  if (r->error && renewalRefused(r->error)) {
    sessionRefused(*s);
    r->error = std::make_exception_ptr(AccountError(SESSION_REFUSED));
  }
  r->done = true;
  if (refresh_ == r) refresh_.reset();
  std::weak_ptr<void> alive = workers_.token();
  for (auto h : r->waiters)
    deps_.main->post([h, alive] {
      if (!alive.expired()) h.resume();
    });
  if (r->error) std::rethrow_exception(r->error);
  co_return *r->token;
}

void AccountService::dropToken(const std::string& token) {
  std::lock_guard<std::mutex> g(lock_);
  if (session_ && session_->idToken == token) session_->idToken.reset();
}

void AccountService::sessionRefused(const Session& from) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!session_ || session_->uid != from.uid || session_->refreshToken != from.refreshToken) return;
  }
  note(SESSION_REFUSED);
  signOut();
  setError(SESSION_REFUSED);
}

Task<std::string> AccountService::refreshToken(Session from) {
  if (!config_) throw AccountError(NO_FIREBASE_CONFIG);
  std::string url = config_->endpoint(Endpoint::secureToken) + "?key=" + percentEncode(config_->apiKey);
  auto sent = rest_.form(url, {{"grant_type", "refresh_token"}, {"refresh_token", from.refreshToken}});
  Json reply = co_await sent;
  auto id = memberString(reply, "id_token");
  if (!id) throw AccountError(SESSION_EXPIRED);
  Session next = from;
  next.idToken = *id;
  if (auto refresh = memberString(reply, "refresh_token")) next.refreshToken = *refresh;
  const std::string expiresIn = memberString(reply, "expires_in").value_or("3600");
  const auto now = deps_.now();
  auto seconds = parseDouble(expiresIn);
  if (seconds && std::isfinite(*seconds) && std::fabs(*seconds) < 1e9) {
    next.expires = now + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(*seconds)) -
                   EXPIRY_MARGIN;
  } else {
    next.expires = now + std::chrono::seconds(3600) - EXPIRY_MARGIN;
  }

  // Store it only over the session it was made from: a sign-out or another
  // sign-in meanwhile wins.
  bool stored = false;
  {
    std::lock_guard<std::mutex> files(fileLock_);
    {
      std::lock_guard<std::mutex> g(lock_);
      stored = session_ && session_->uid == from.uid && session_->refreshToken == from.refreshToken;
      if (stored) session_ = next;
    }
    if (stored) {
      try {
        if (!fileKeptOff_) writeFileAtomically(file_, encodeSessionFile(next), 0600);
      } catch (const std::exception&) {
      }
      keyring_.post([this, uid = next.uid, tokens = tokensOf(next)] { store().store(uid, tokens); });
    }
  }
  if (!stored && !signedIn()) throw AccountError(NOT_SIGNED_IN);
  co_return *id;
}

}  // namespace ondrel
