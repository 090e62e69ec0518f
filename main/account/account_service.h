#pragma once
// The account service: the signed-in user's session and tokens, the status
// document of account work, the 45 s pull while signed in, and the requests
// to the identity service and the document database.
//
// Threads: connection threads call json(), signedIn() and the entry points
// directly; every asynchronous operation (pull, sync, token refresh, requests)
// runs on the main thread through the MainQueue, its requests on worker
// threads. One lock guards the session and the visible state; it is held only
// for short copies and assignments, never across a request or a keyring call.
// The credential store is used only on the service's own serial queue, so a
// keyring prompt never freezes the window.
//
// Files: account_service.cpp (state, status document, start, pull),
// account_signin.cpp (Google sign-in in the browser, the sign-in completion),
// account_apple.cpp (Sign in with Apple; its window is the shell's, web/),
// account_session.cpp (save, the start-up read, idToken), account_sync.cpp
// (settings and style sync; which styles are in step: style_sync_state.h),
// account_signout.cpp (sign-out and deletion).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/account_rest.h"
#include "account/apple_sign_in.h"
#include "account/account_window.h"
#include "account/credential_store.h"
#include "account/document_values.h"
#include "account/firebase_config.h"
#include "account/loopback_redirect.h"
#include "account/session.h"
#include "account/style_sync_state.h"
#include "common/async_task.h"
#include "common/desktop.h"
#include "common/json_read.h"
#include "common/main_queue.h"
#include "common/serial_queue.h"
#include "core/services.h"
#include "settings/options.h"

namespace ondrel {

class AppCore;
class ChangeLog;
struct Style;

// What the service is built on besides its configuration and session file.
struct AccountDeps {
  // The controller whose settings and styles are synced; null: nothing to sync.
  AppCore* core = nullptr;
  MainQueue* main = nullptr;           // must outlive the service
  ChangeLog* log = nullptr;            // lines of account work; must outlive the service
  std::shared_ptr<HttpClient> http;    // null: libcurl
  std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
  // Opened on the service's keyring queue when first needed.
  std::function<std::unique_ptr<CredentialStore>()> openStore = openCredentialStore;
  // The start-up lookup of the tokens waits no longer than this.
  std::chrono::milliseconds lookupLimit{std::chrono::seconds(3)};
  // Every request's whole-exchange limit.
  std::chrono::milliseconds requestLimit{std::chrono::seconds(20)};
  // A run without a window (--headless): no sign-in can be shown.
  bool headless = false;
  // Opens an address in the user's browser; false with a reason when it
  // cannot. Main thread.
  std::function<bool(const std::string& url, std::string& why)> openBrowser = launchDefaultForURI;
  // A browser tab cannot be cancelled: a sign-in without its callback within
  // this time ends as a cancelled one.
  std::chrono::milliseconds signInLimit{std::chrono::minutes(5)};
};

class AccountService : public AccountLink, public std::enable_shared_from_this<AccountService> {
 public:
  // The kind of client this build is: written as `updatedBy` and into the
  // user document's `devices`.
  static constexpr const char* CLIENT_KIND = "linux";
  // The settings document's field beside `updatedBy` that names the
  // installation which wrote it: pulled settings are skipped only when this
  // installation wrote them, so they travel between two Linux computers.
  static constexpr const char* INSTALLATION_FIELD = "installation";

  static constexpr std::chrono::seconds PULL_PERIOD{45};
  // The ID token counts as expired this long before the service says it is.
  static constexpr std::chrono::seconds EXPIRY_MARGIN{120};

  // Reads the session file (and its tokens from the credential store, waiting
  // at most deps.lookupLimit); any failure leaves the service signed out.
  AccountService(std::optional<FirebaseConfig> config, std::filesystem::path file, AccountDeps deps);
  ~AccountService() override;
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  const std::optional<FirebaseConfig>& config() const { return config_; }
  bool signedIn() const;
  // The account status document.
  Json json() const;

  // Once after start-up: with a stored session, the pull timer and a full sync.
  void start() override;
  // A user style was saved or deleted: sent to the account at once. A
  // deletion is recorded for every account the style was in step with,
  // signed in or not. Any thread.
  void styleChanged(const std::string& id, bool deleted) override;
  // A device setting changed: one push 1.5 s after the last of a burst. Any thread.
  void setupChanged() override;
  // Accepted theme and language values to push. Any thread.
  void setPrefs(const Json& body);

  // The shell's main window; none when headless. Any thread.
  void setWindow(std::weak_ptr<AccountWindow> window);
  std::shared_ptr<AccountWindow> window() const;

  // ---- Sign-in ----
  // Starts a Google sign-in in the system browser, returning to a loopback
  // listener: {"ok": true, "pending": true}, or {"ok": false, "error": text}
  // when it cannot start. Never waits for the browser. Any thread.
  Json signIn();
  // `n` characters of the 66 unreserved URL characters, each from a 64-bit
  // value of the system's secure generator.
  static std::string random(std::size_t n);
  // Starts Sign in with Apple in a window of its own: {"ok": true, "pending":
  // true}, or {"ok": false, "error": text}. Any thread.
  Json signInApple();
  // The window maker of Sign in with Apple (the shell's). Any thread.
  void setAppleWindows(AppleWindowMaker maker);
  // The given name, a space and the family name of Apple's `user` field,
  // trimmed; none without a usable name.
  static std::optional<std::string> appleName(const std::optional<std::string>& user);
  // Exchanges a provider's ID token (in the form-encoded `postBody`) for the
  // identity service's account, signs out another account signed in here
  // (with its line), stores the session, writes the sign-in line and runs
  // the first full sync; a sign-in started meanwhile makes it store nothing.
  // Throws AccountError (or a transport error)
  // before anything is stored. Main thread.
  Task<void> finishFirebase(std::string postBody, std::string provider, std::optional<std::string> name,
                            std::optional<std::string> email);

  // ---- Operations (main thread) ----
  // One periodic pull: settings, then styles; a failure's text goes to `error`.
  Task<void> pull();
  // The full sync; never fails (its failure's text goes to `error`).
  Task<void> syncAll(bool first);
  // Forgets the session on this computer; the account stays. Any thread.
  void signOut();
  // Deletes the account's documents and the account, then signs out:
  // {"ok": true} or {"ok": false, "error": text}.
  Task<Json> deleteAccount();
  // An ID token whose expiry lies ahead, refreshed when needed; while a
  // refresh runs, further callers wait for its result.
  Task<std::string> idToken();
  // (Re)starts the 45 s pull timer. Main thread.
  void startTimer();
  void stopTimer();

  // The one way the stored session changes: memory at once, then
  // account.json (mode 0600, never tokens) and, in order on the keyring
  // queue, the tokens. Saving another user removes the previous user's item;
  // none removes the file and the item. Any thread.
  void save(const std::optional<Session>& session);

  // A copy of the session, taken under the lock.
  std::optional<Session> session() const;

  // The identity toolkit's address of `method`, with the API key; throws
  // AccountError "thiếu cấu hình Firebase" without a usable configuration.
  std::string identity(const std::string& method) const;
  // The document database's address of a document path.
  std::string documentURL(const DocPath& path) const;
  // A path under this project; throws as DocPath does.
  DocPath docPath(std::initializer_list<std::string_view> segments) const;

  AccountRest& rest() { return rest_; }
  MainQueue& mainQueue() const { return *deps_.main; }

  // Waits until the keyring queue has done everything posted so far (tests,
  // shutdown).
  void flushCredentials();

  // Steps of the periodic pull and the full sync (account_sync.cpp).
  Task<void> pullConfig();
  // Sends the local style changes not yet in step with the account, then
  // merges the account's style documents that pass the style checks, page
  // after page, and settles the local styles the account has never been in
  // step with (see account_sync.cpp).
  Task<void> pullStyles();
  // `withSetup` false: the settings document is left as it is (this
  // computer's set-up last went with another account).
  Task<void> pushConfigNow(bool touchUser, bool withSetup = true);
  // Sends the styles changed here since they were last in step with the
  // account (saved since, or whose push failed) and the deletions recorded
  // here; the first failure ends it. Styles the account was never in step
  // with are left to pullStyles.
  Task<void> pushAllStyles();
  // Each gives the account (uid) it reached; none when nothing was sent
  // (signed out, or the account is being deleted).
  Task<std::optional<std::string>> pushStyle(Style style);
  Task<std::optional<std::string>> deleteStyle(std::string id);
  // A style's document fields before encoding.
  static Json styleJSON(const Style& style);
  // The user document's field that lists the styles deleted from the
  // account by this kind of client (an addition other clients ignore): a
  // computer that lost its record of the account never sends them back.
  static constexpr const char* DELETED_STYLES_FIELD = "deletedStyles";
  // The end of the name of a local copy kept beside the account's one.
  static constexpr const char* LOCAL_COPY_SUFFIX = " (máy này)";

  // One request to the document database with the session's ID token; a
  // token the database rejects (401) is renewed once and the request sent
  // again. Main thread.
  Task<Json> database(std::string method, std::string url, std::optional<Json> body,
                      AccountRest::Reply expect = AccountRest::Reply::object);
  Task<std::string> databaseText(std::string url);

  // This installation's id, from <support>/installation-id (made on first
  // use). Main thread.
  const std::string& installationID();

 private:
  void note(const std::string& line) const;
  void setError(const std::string& text);

  struct Refresh;
  class JoinRefresh;

  struct Unpushed {
    bool deleted = false;
    std::uint64_t generation = 0;
  };

  struct GoogleAttempt;
  void startGoogle(std::shared_ptr<GoogleAttempt> attempt);
  void googleCallback(std::uint64_t generation, const GoogleAttempt& attempt, std::optional<std::string> target);
  Task<void> finishGoogle(std::string code, std::string verifier, std::string redirect, std::string clientID,
                          std::uint64_t attempt);

  void appleCompleted(std::uint64_t generation, const std::string& state, const std::string& nonce,
                      std::optional<AppleFields> result);
  Task<void> finishApple(std::string token, std::string nonce, std::optional<std::string> name,
                         std::optional<std::string> email, std::uint64_t attempt);
  // The sign-in started as `attempt` is still the one under way.
  Task<void> finishSignIn(std::string postBody, std::string provider, std::optional<std::string> name,
                          std::optional<std::string> email, std::uint64_t attempt);

  void readSessionFile();
  bool deleting() const;
  void schedulePush();        // main thread
  void cancelScheduledPush();  // any thread
  // A sign-in has ended: no longer busy; `error` is none when it succeeded or was cancelled.
  void endSignIn(const std::optional<std::string>& error);
  // Sends the waiting changes of one style; the failure's text, if any.
  Task<std::optional<std::string>> sendStyleChange(std::string id);
  // Queues every style out of step with the account of `uid` and returns
  // the ids waiting to be sent, in store order. Main thread.
  std::vector<std::string> queueOutOfStep(const std::string& uid);
  // One commit of `writes`; fails unless the reply holds a result per write.
  Task<Json> commit(Json writes);
  // A change-log line for a refused document, once per version of it.
  void refused(const Json& document, const std::string& what, const std::string& why);
  // A change-log line once per `key` in this run.
  void noteOnce(const std::string& key, const std::string& line);
  // The file a pulled style the store does not hold is written to; none
  // when the file there can be neither used nor moved aside.
  std::optional<std::filesystem::path> pullTarget(const std::string& id);
  // The styles the account's user document lists as deleted.
  Task<std::set<std::string>> deletedOnAccount(std::string uid);
  // Settles each local style the account of `uid` has never been in step
  // with and does not hold: kept apart (another account's, or deleted on
  // the account elsewhere) or queued to be sent. Returns those queued.
  Task<std::vector<std::string>> settleUnknown(std::string uid, std::set<std::string> listed);
  // The ID token `token` was rejected: the next idToken() renews it.
  void dropToken(const std::string& token);
  // The identity service refused to renew the session: signed out, with a line.
  void sessionRefused(const Session& from);
  // Ends every sign-in waiting for the browser or its window; the browser's
  // page of one already answered says it was cancelled. Main thread.
  void endPendingSignIns();
  // Answers the browser page of the Google sign-in that called back. Main thread.
  void answerBrowser(LoopbackRedirect::Outcome outcome, const std::string& reason = "");
  Task<std::string> refreshToken(Session from);
  // Runs on the keyring queue.
  CredentialStore& store();

  const std::optional<FirebaseConfig> config_;
  const std::filesystem::path file_;
  bool fileKeptOff_ = false;  // set at construction: an unusable file_ that could not be moved aside stays
  AccountDeps deps_;

  mutable std::mutex lock_;
  std::optional<Session> session_;
  std::optional<std::string> busy_;
  std::optional<std::string> error_;
  std::optional<WallClock::time_point> lastSync_;
  std::string appliedRemote_;
  Json remotePrefs_ = Json::object();
  std::map<std::string, std::string> prefs_;
  std::weak_ptr<AccountWindow> window_;
  AppleWindowMaker appleWindows_;
  bool deleting_ = false;  // while set, nothing is written to the account
  // Styles whose save or deletion has not reached the account yet.
  std::map<std::string, Unpushed> unpushed_;
  std::uint64_t styleGeneration_ = 0;
  // The generation of each style's last change here, sent or not: a pull
  // leaves alone what changed after it asked for the account's list.
  std::map<std::string, std::uint64_t> changedAt_;

  // Serialises the session file's writes in the order of the session's changes.
  std::mutex fileLock_;

  // Main thread only.
  std::unique_ptr<MainTimer> timer_;
  std::shared_ptr<Refresh> refresh_;
  std::uint64_t pushGeneration_ = 0;  // the scheduled push runs only while it is current
  std::set<std::string> sending_;     // styles whose change is being sent
  StyleSyncState syncState_;          // which styles are in step with the account
  std::string installation_;          // this installation's id, once read
  std::set<std::string> refused_;     // documents already named as refused, and lines said once
  std::unique_ptr<LoopbackRedirect> flow_;  // the browser sign-in waiting for its callback
  std::unique_ptr<LoopbackRedirect> answering_;  // the browser page waiting for the sign-in's outcome
  std::uint64_t signInAttempt_ = 0;  // every start of a sign-in; an older one's completion is dropped
  bool configUnpushed_ = false;      // the last settings push failed: the next pull sends them again
  std::uint64_t flowGeneration_ = 0;        // callbacks of older attempts find another number
  std::shared_ptr<AppleSignInWindow> appleFlow_;  // the Apple window until its result
  std::uint64_t appleGeneration_ = 0;

  WorkerThreads workers_;
  AccountRest rest_;

  // Keyring queue only; the queue is declared last so that it stops first.
  std::unique_ptr<CredentialStore> store_;
  bool memoryNoted_ = false;
  SerialQueue keyring_{"pemblo.account.keyring"};
};

// The program's account service for a controller: the project settings from
// <resources>/identity.json, the session in <support>/account.json, requests
// over libcurl, tokens in the Secret Service when one answers.
std::shared_ptr<AccountService> makeAccountService(AppCore& core);

}  // namespace ondrel
