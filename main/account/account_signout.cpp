// Sign-out and the deletion of the account with its documents.

#include <vector>

#include "account/account_error.h"
#include "account/account_service.h"

namespace ondrel {

namespace {

std::string trimmed(const std::string& s) {
  auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

constexpr const char* SIGN_IN_AGAIN = "Vì an toàn, hãy đăng nhập lại rồi xoá.";

}  // namespace

void AccountService::signOut() {
  cancelScheduledPush();
  std::weak_ptr<AccountService> weak = weak_from_this();
  deps_.main->post([weak] {
    if (auto self = weak.lock()) self->stopTimer();
  });
  std::string email;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (session_ && session_->email) email = *session_->email;
  }
  save(std::nullopt);  // also removes a stray account.json while signed out
  {
    std::lock_guard<std::mutex> g(lock_);
    remotePrefs_ = Json::object();
    appliedRemote_.clear();
    prefs_.clear();  // this player's theme and language never go to the next one's account
    lastSync_.reset();
    error_.reset();
  }
  note(trimmed("Đã đăng xuất " + email));
}

Task<Json> AccountService::deleteAccount() {
  auto s = session();
  if (!s) co_return Json{{"ok", true}};
  {
    std::lock_guard<std::mutex> g(lock_);
    busy_ = "delete";
    error_.reset();
    deleting_ = true;
  }
  cancelScheduledPush();
  std::optional<std::string> failure;
  try {
    const std::string uid = s->uid;

    // Every style document, following the listing's pages to the end, so
    // none is left under a deleted account. Each is addressed by its own id
    // under this user, never by the name the service returned. An ID token
    // the service revoked early is renewed on the way (database()).
    std::vector<std::string> ids;
    std::string page;
    const std::string list = documentURL(docPath({"users", uid, "styles"})) + "?pageSize=300";
    do {
      auto listing = database("GET", page.empty() ? list : list + "&pageToken=" + percentEncode(page), std::nullopt,
                              AccountRest::Reply::any);
      Json reply = co_await listing;
      const Json* docs = jsonMember(reply, "documents");
      if (docs && docs->is_array()) {
        for (const auto& d : *docs) {
          auto name = memberString(d, "name");
          if (!name) continue;
          std::string id = name->substr(name->rfind('/') + 1);
          if (DocPath::validSegment(id)) ids.push_back(id);
        }
      }
      auto next = memberString(reply, "nextPageToken");
      page = next && next != page ? *next : "";
    } while (!page.empty());

    for (const auto& id : ids) {
      auto del = database("DELETE", documentURL(docPath({"users", uid, "styles", id})), std::nullopt,
                          AccountRest::Reply::any);
      co_await del;
    }
    auto config = database("DELETE", documentURL(docPath({"users", uid, "config", "main"})), std::nullopt,
                           AccountRest::Reply::any);
    co_await config;
    auto user = database("DELETE", documentURL(docPath({"users", uid})), std::nullopt, AccountRest::Reply::any);
    co_await user;
    auto tokenTask = idToken();  // the one the database last took
    const std::string token = co_await tokenTask;
    auto account = rest_.call("POST", identity("accounts:delete"), Json{{"idToken", token}}, std::nullopt);
    co_await account;
  } catch (const std::exception& e) {
    failure = e.what();
    if (failure->find("CREDENTIAL_TOO_OLD") != std::string::npos) failure = SIGN_IN_AGAIN;
  }
  if (failure) {
    // Nothing is undone; the user stays signed in and may run it again.
    std::lock_guard<std::mutex> g(lock_);
    busy_.reset();
    error_ = failure;
    deleting_ = false;
    co_return Json{{"ok", false}, {"error", *failure}};
  }
  syncState_.forgetAccount(s->uid);  // nothing of it is in step any more
  syncState_.save();
  signOut();
  {
    std::lock_guard<std::mutex> g(lock_);
    busy_.reset();
    error_.reset();
    deleting_ = false;
  }
  co_return Json{{"ok", true}};
}

}  // namespace ondrel
