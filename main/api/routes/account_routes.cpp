// The account routes: the status document, sign-in, sign-out, a manual sync, the
// synced preferences and the deletion of the account. Sync and deletion run
// for a while on the main thread; their routes answer at once with "pending"
// and the outcome reaches the client through GET /api/account.

#include "account/account_error.h"
#include "account/account_service.h"
#include "api/routes/core_route.h"
#include "core/app_core.h"

namespace ondrel::api {

namespace {

// The controller's account service, made on first use; null when this
// program was built without one.
std::shared_ptr<AccountService> accountOf(AppCore& core) {
  auto* service = dynamic_cast<AccountService*>(&core.account());
  return service ? service->shared_from_this() : nullptr;
}

using AccountHandler = std::function<HTTPResponse(AccountService&, const RouteInput&)>;

CoreRoutes::Handler withAccount(AccountHandler handler) {
  return [handler = std::move(handler)](AppCore& core, const RouteInput& in) {
    auto account = accountOf(core);
    if (!account) return HTTPResponse::notFound();
    return handler(*account, in);
  };
}

// The deletion's reply document is not awaited by anyone: its outcome shows
// in the account's status document.
Task<void> deleteInBackground(std::shared_ptr<AccountService> account) {
  auto deletion = account->deleteAccount();
  co_await deletion;
}

}  // namespace

void addAccountRoutes(CoreRoutes& routes) {
  routes.get("/api/account", withAccount([](AccountService& account, const RouteInput&) {
               return HTTPResponse::json(account.json());
             }));
  // The sign-in answers at once; the browser, the user's choice and the token
  // exchange follow, and their outcome shows in GET /api/account.
  routes.post("/api/account/signin", withAccount([](AccountService& account, const RouteInput& in) {
                if (in.string("provider") == "apple") return HTTPResponse::json(account.signInApple());
                return HTTPResponse::json(account.signIn());
              }));
  routes.post("/api/account/signout", withAccount([](AccountService& account, const RouteInput&) {
                account.signOut();
                return okReply();
              }));
  routes.post("/api/account/sync", withAccount([](AccountService& account, const RouteInput&) {
                if (!account.signedIn()) return HTTPResponse::error(NOT_SIGNED_IN);
                account.mainQueue().post([weak = account.weak_from_this()] {
                  if (auto self = weak.lock()) startDetached(self->syncAll(false));
                });
                return okReply({{"pending", true}});
              }));
  routes.post("/api/account/prefs", withAccount([](AccountService& account, const RouteInput& in) {
                account.setPrefs(in.body);
                return okReply();
              }));
  routes.post("/api/account/delete", withAccount([](AccountService& account, const RouteInput& in) {
                if (in.boolean("confirm") != true) return HTTPResponse::error("cần confirm: true");
                account.mainQueue().post([weak = account.weak_from_this()] {
                  if (auto self = weak.lock()) startDetached(deleteInBackground(std::move(self)));
                });
                return okReply({{"pending", true}});
              }));
}

}  // namespace ondrel::api
