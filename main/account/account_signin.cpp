// Google sign-in through the system browser with a loopback redirect, and the
// completion both sign-ins end in: the identity service's account for a
// provider's ID token.

#include <sys/random.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "account/account_error.h"
#include "account/account_service.h"
#include "account/account_window.h"
#include "account/pkce.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "model/change_log.h"

namespace ondrel {

namespace {

// Every character here can stand in a URL without percent encoding, so random() can feed both the
// PKCE verifier and the state.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// Where the identity service is told the provider's token came back to.
constexpr const char* IDP_REQUEST_URI = "http://127.0.0.1";

constexpr const char* GOOGLE_OFF =
    "Đăng nhập Google chưa bật trong Firebase (Authentication › Sign-in method › Google).";
constexpr const char* NO_GOOGLE_CODE = "Google không trả về mã đăng nhập";
// The OAuth error of a sign-in the user turned down.
constexpr const char* GOOGLE_DENIED = "access_denied";
constexpr const char* NO_GOOGLE_TOKEN = "Google không trả về id_token";
constexpr const char* NEEDS_CONFIRMATION =
    "Email của tài khoản này đã dùng để đăng nhập bằng cách khác. Hãy chọn Tiếp tục với Google.";
constexpr const char* NO_ACCOUNT = "Firebase không trả về tài khoản";
constexpr const char* NAME_NOT_SAVED = "Không lưu được tên vào tài khoản";

// An empty string in a reply counts as no value, so the fallbacks for name and email in
// finishSignIn apply.
std::optional<std::string> nonEmpty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// With a repeated name the first item wins: "state=a&state=b" gives "a". An item without a value
// and a missing item both come back as nullopt.
std::optional<std::string> firstValue(const std::vector<std::pair<std::string, std::optional<std::string>>>& items,
                                      std::string_view name) {
  for (const auto& [n, v] : items)
    if (n == name) return v;
  return std::nullopt;
}

}  // namespace

// What one browser sign-in holds; nothing of it outlives the attempt.
struct AccountService::GoogleAttempt {
  // Only its hash goes into the browser's URL. The verifier itself is first sent with the code
  // exchange, which ties that exchange to this attempt.
  std::string verifier;
  // The redirect must bring this value back unchanged before its code is used.
  std::string state;
  std::string clientID;
  std::string redirect;  // known once the listener has its port
};

// Each character takes eight fresh random bytes, reduced to an index into ALPHABET: v = 70 gives
// 70 % 66 = 4, which is 'E'.
std::string AccountService::random(std::size_t n) {
  static_assert(ALPHABET.size() == 66);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t v = 0;
    // An interrupted or short read is repeated, so v is never used half filled.
    while (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    }
    out += ALPHABET[v % ALPHABET.size()];
  }
  return out;
}

// Returns as soon as the attempt is queued. "pending" means the outcome comes later through busy_
// and error_, which endSignIn sets.
Json AccountService::signIn() {
  if (!config_ || config_->clientID.empty()) return {{"ok", false}, {"error", GOOGLE_OFF}};
  if (!window() && deps_.headless) return {{"ok", false}, {"error", NO_SIGNIN_WINDOW}};
  try {
    // Addresses that are no URLs stop the attempt before anything starts.
    config_->endpoint(Endpoint::googleAuthorize);
    config_->endpoint(Endpoint::googleToken);
  } catch (const AccountError& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
  auto attempt = std::make_shared<GoogleAttempt>();
  attempt->verifier = random(64);
  attempt->state = random(24);
  attempt->clientID = config_->clientID;
  {
    // busy_ is set before the job is posted, so the sign-in already shows as running when the
    // caller gets its reply.
    std::lock_guard<std::mutex> g(lock_);
    busy_ = "signin";
    error_.reset();
  }
  // The job holds the service weakly: if the service is gone before the queue gets to it, nothing
  // starts.
  deps_.main->post([weak = weak_from_this(), attempt] {
    if (auto self = weak.lock()) self->startGoogle(attempt);
  });
  return {{"ok", true}, {"pending", true}};
}

// Raising the counters makes callbacks and exchanges already on their way see that they are out of
// date, which closing the listener alone would not do.
void AccountService::endPendingSignIns() {
  ++signInAttempt_;  // an exchange still under way stores nothing
  ++flowGeneration_;
  flow_.reset();
  answerBrowser(LoopbackRedirect::Outcome::cancelled);
  ++appleGeneration_;
  // appleFlow_ is emptied before close() runs, so nothing reached from there finds the old flow
  // still in place.
  if (auto apple = std::exchange(appleFlow_, nullptr)) apple->close();
}

// Moving the page out leaves answering_ empty, so a page is answered once and a call with no page
// waiting does nothing.
void AccountService::answerBrowser(LoopbackRedirect::Outcome outcome, const std::string& reason) {
  if (auto page = std::move(answering_)) page->respond(outcome, reason);
}

void AccountService::startGoogle(std::shared_ptr<GoogleAttempt> attempt) {
  endPendingSignIns();  // one sign-in at a time
  // Read after endPendingSignIns has raised the counter; a value taken earlier would make this
  // attempt's own callback look stale.
  const std::uint64_t generation = flowGeneration_;
  // The listener's thread only posts: it never holds the service.
  MainQueue* main = deps_.main;
  std::weak_ptr<AccountService> weak = weak_from_this();
  auto listener = LoopbackRedirect::open(
      attempt->state, deps_.signInLimit, [main, weak, generation, attempt](std::optional<std::string> target) {
        main->post([weak, generation, attempt, target = std::move(target)] {
          if (auto self = weak.lock()) self->googleCallback(generation, *attempt, target);
        });
      });
  std::string why;
  bool opened = false;
  if (listener) {
    // The same string has to go into the code exchange later, so it is kept in the attempt.
    attempt->redirect = listener->redirectURI();
    std::string url = config_->endpoint(Endpoint::googleAuthorize);
    // The configured address may already carry a query: one ending in "?a=1" goes on with '&', one
    // without a query with '?'.
    url += url.find('?') == std::string::npos ? '?' : '&';
    const FormFields query = {{"client_id", attempt->clientID},
                              {"redirect_uri", attempt->redirect},
                              {"response_type", "code"},
                              {"scope", "openid email profile"},
                              {"code_challenge", codeChallenge(attempt->verifier)},
                              {"code_challenge_method", "S256"},
                              {"state", attempt->state},
                              {"prompt", "select_account"}};
    url += formEncode(query);
    opened = deps_.openBrowser(url, why);
  }
  // Covers both a listener that did not open and a browser that did not start. The listener is
  // still local here, so returning drops it.
  if (!opened) {
    endSignIn(CANNOT_OPEN_SIGNIN);
    return;
  }
  flow_ = std::move(listener);
}

void AccountService::googleCallback(std::uint64_t generation, const GoogleAttempt& attempt,
                                    std::optional<std::string> target) {
  // Drops the answer of a replaced attempt, and a second answer to this one, since the first moves
  // flow_ away.
  if (generation != flowGeneration_ || !flow_) return;
  // The browser's page waits for the outcome.
  answering_ = std::move(flow_);
  if (!target) {
    // Timed out: as a cancelled sign-in, no error.
    answerBrowser(LoopbackRedirect::Outcome::cancelled);
    endSignIn(std::nullopt);
    return;
  }
  if (auto w = window()) w->bringToFront();
  const auto items = queryItems(*target);
  // A code that comes with a wrong or missing state is ignored and handled as a failure below.
  if (firstValue(items, "state") == attempt.state) {
    if (auto code = firstValue(items, "code")) {
      // The browser's page stays unanswered on this path; finishSignIn or the catch in
      // finishGoogle answers it.
      startDetached(finishGoogle(*code, attempt.verifier, attempt.redirect, attempt.clientID, signInAttempt_));
      return;
    }
  }
  // A refusal by the user shows the page as cancelled, while error_ still receives the code
  // "access_denied".
  auto error = firstValue(items, "error");
  if (error == GOOGLE_DENIED) answerBrowser(LoopbackRedirect::Outcome::cancelled);
  else answerBrowser(LoopbackRedirect::Outcome::failed, error ? *error : NO_GOOGLE_CODE);
  endSignIn(error ? *error : NO_GOOGLE_CODE);
}

// The strings are taken by value because the coroutine goes on after googleCallback has returned
// and the attempt may be freed.
Task<void> AccountService::finishGoogle(std::string code, std::string verifier, std::string redirect,
                                        std::string clientID, std::uint64_t attempt) {
  try {
    FormFields fields = {{"code", code},
                         {"client_id", clientID},
                         {"redirect_uri", redirect},
                         {"grant_type", "authorization_code"},
                         {"code_verifier", verifier}};
    // Google's desktop clients have a secret; it comes from the configuration.
    if (!config_->clientSecret.empty()) fields.emplace_back("client_secret", config_->clientSecret);
    auto sent = rest_.form(config_->endpoint(Endpoint::googleToken), std::move(fields));
    const Json reply = co_await sent;
    auto token = memberString(reply, "id_token");
    if (!token) throw AccountError(NO_GOOGLE_TOKEN);
    const std::string provider = config_->googleProviderID;
    auto finished = finishSignIn("id_token=" + *token + "&providerId=" + provider, provider, std::nullopt,
                                 std::nullopt, attempt);
    co_await finished;
  } catch (const std::exception& e) {
    // A failure of a replaced attempt stays silent; otherwise it would clear busy_ and answer the
    // page of the newer sign-in.
    if (attempt == signInAttempt_) {
      answerBrowser(LoopbackRedirect::Outcome::failed, e.what());
      endSignIn(e.what());
    }
  }
}

// Catches nothing itself, so a failure reaches whoever awaits it. The name and email given are
// used only where the reply has none.
Task<void> AccountService::finishFirebase(std::string postBody, std::string provider,
                                          std::optional<std::string> name, std::optional<std::string> email) {
  auto finished = finishSignIn(std::move(postBody), std::move(provider), std::move(name), std::move(email),
                               signInAttempt_);
  co_await finished;
}

// Trades the provider's token for an account, builds the session from the reply, and stores it
// only if no newer attempt has begun during the waits.
Task<void> AccountService::finishSignIn(std::string postBody, std::string provider, std::optional<std::string> name,
                                        std::optional<std::string> email, std::uint64_t attempt) {
  Json request = {{"postBody", postBody},
                  {"requestUri", IDP_REQUEST_URI},
                  {"returnSecureToken", true},
                  {"returnIdpCredential", true}};
  auto sent = rest_.call("POST", identity("accounts:signInWithIdp"), std::move(request), std::nullopt);
  const Json reply = co_await sent;
  if (memberBool(reply, "needConfirmation") == true) throw AccountError(NEEDS_CONFIRMATION);
  auto uid = memberString(reply, "localId");
  auto refresh = memberString(reply, "refreshToken");
  // Without a uid or refresh token no session could be stored or renewed, so the sign-in fails
  // before anything is changed.
  if (!uid || !refresh) throw AccountError(NO_ACCOUNT);

  const auto now = deps_.now();
  const auto replyName = nonEmpty(memberString(reply, "displayName"));
  Session s;
  s.uid = *uid;
  s.email = nonEmpty(memberString(reply, "email"));
  if (!s.email) s.email = email;
  s.name = replyName ? replyName : name;
  s.photo = memberString(reply, "photoUrl");
  s.provider = provider;
  s.refreshToken = *refresh;
  s.idToken = memberString(reply, "idToken");
  // A missing lifetime is the service's usual hour; one that is no number
  // gets a little less.
  const auto seconds = parseDouble(memberString(reply, "expiresIn").value_or("3600"));
  // "3600" expires at now + 3600 s less EXPIRY_MARGIN, "abc" at now + 3000 s. The 1e9 bound also
  // sends huge values to the fallback, before the cast could overflow the clock's duration.
  if (seconds && std::isfinite(*seconds) && std::fabs(*seconds) < 1e9) {
    s.expires = now + std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(*seconds)) -
                EXPIRY_MARGIN;
  } else {
    s.expires = now + std::chrono::seconds(3000);
  }

  // Writes the caller's name to the account only when the service has none, so an existing name is
  // not overwritten. A failure is just noted and the sign-in goes on.
  if (!replyName && name && s.idToken) {
    bool saved = true;
    try {
      auto update = rest_.call("POST", identity("accounts:update"),
                               Json{{"idToken", *s.idToken}, {"displayName", *name}, {"returnSecureToken", false}},
                               std::nullopt);
      co_await update;
    } catch (const std::exception&) {
      saved = false;
    }
    if (!saved) note(NAME_NOT_SAVED);
  }

  // A newer sign-in started meanwhile: this one stores nothing.
  if (attempt != signInAttempt_) co_return;
  // Another account signed in here is signed out first, in the change log
  // like any sign-out, never replaced in silence.
  if (auto before = session(); before && before->uid != s.uid) signOut();
  // Has to follow the signOut above, which saves an empty session and would wipe this one.
  save(s);
  answerBrowser(LoopbackRedirect::Outcome::done);
  // The note names the account by email, else by name, else by uid.
  const std::string who = s.email && !s.email->empty() ? *s.email : s.name && !s.name->empty() ? *s.name : s.uid;
  note("Đã đăng nhập: " + who);
  // Ends the busy state before the first sync, so the user counts as signed in while documents are
  // still being exchanged.
  endSignIn(std::nullopt);
  // Posted after the stopTimer job of a signOut above, so the timer is started for the new
  // session.
  deps_.main->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startTimer();
  });
  auto sync = syncAll(true);
  co_await sync;
}

// Passing nullopt also clears an earlier error. Both fields change under one lock, so a reader
// holding it never sees the attempt ended with its error still missing.
void AccountService::endSignIn(const std::optional<std::string>& error) {
  std::lock_guard<std::mutex> g(lock_);
  busy_.reset();
  error_ = error;
}

}  // namespace ondrel
