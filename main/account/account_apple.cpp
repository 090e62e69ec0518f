// Sign in with Apple: the authorization address with a hashed nonce and a
// state, the window that captures Apple's answer, and its hand-over to the
// identity-provider completion.

#include <sodium.h>

#include <array>

#include "account/account_error.h"
#include "account/account_service.h"
#include "account/account_window.h"
#include "common/json_read.h"

namespace ondrel {

namespace {

// Reported when Apple's answer has no state, has a state other than the one sent, or has no ID
// token.
constexpr const char* NO_APPLE_CODE = "Apple không trả về mã đăng nhập";

// Each byte gives two lowercase digits, high half first, so the result is 64 characters long; a
// byte of 15 becomes "0f", keeping its leading zero.
std::string sha256Hex(const std::string& text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

// Cuts spaces and tabs only. Text made of blanks alone returns early, because substr from npos
// would throw.
std::string trimmedBlanks(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Every level that is missing or of the wrong kind gives none, so an odd `user` field costs the
// name but never the sign-in. A firstName of "An" with an empty lastName gives "An".
std::optional<std::string> AccountService::appleName(const std::optional<std::string>& user) {
  if (!user) return std::nullopt;
  auto root = parseJson(*user);
  if (!root || !root->is_object()) return std::nullopt;
  const Json* name = jsonMember(*root, "name");
  if (!name || !name->is_object()) return std::nullopt;
  auto given = memberString(*name, "firstName");
  auto family = memberString(*name, "lastName");
  // Empty parts count as missing, so the joining space appears only between two parts that are
  // there.
  if (given && given->empty()) given.reset();
  if (family && family->empty()) family.reset();
  if (!given && !family) return std::nullopt;
  std::string text = given.value_or("");
  if (given && family) text += ' ';
  text += family.value_or("");
  text = trimmedBlanks(text);
  // Parts made of blanks pass the tests above: " " and " " join to three blanks, which trim to
  // nothing.
  if (text.empty()) return std::nullopt;
  return text;
}

void AccountService::setAppleWindows(AppleWindowMaker maker) {
  std::lock_guard<std::mutex> g(lock_);
  appleWindows_ = std::move(maker);
}

// The caller's thread builds the address and the main queue opens the window. "pending" therefore
// says only that the work was queued; a window that cannot open is reported later through
// endSignIn.
Json AccountService::signInApple() {
  if (!config_) return {{"ok", false}, {"error", NO_FIREBASE_CONFIG}};
  if (deps_.headless) return {{"ok", false}, {"error", NO_SIGNIN_WINDOW}};
  std::string authorize;
  try {
    // Resolved before busy_ is set, so a failure here leaves the visible status as it was.
    authorize = config_->endpoint(Endpoint::appleAuthorize);
  } catch (const AccountError& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
  // Only the hash of the nonce goes into the address. The nonce itself travels through the
  // callback to finishApple, which sends it along with the token.
  const std::string nonce = random(32);
  const std::string state = random(24);
  const std::string redirect = "https://" + config_->projectID + config_->appleRedirectDomain + "/__/auth/handler";
  const FormFields query = {{"client_id", config_->appleServicesID},
                            {"redirect_uri", redirect},
                            {"response_type", "code id_token"},
                            {"response_mode", "form_post"},
                            {"scope", "name email"},
                            {"nonce", sha256Hex(nonce)},
                            {"state", state}};
  // An endpoint that already holds a query is continued with "&", any other starts one with "?".
  const std::string url = authorize + (authorize.find('?') == std::string::npos ? "?" : "&") + formEncode(query);
  {
    // Set before the task is posted, so a status read right after the return already shows the
    // sign-in. The block ends the lock before the post.
    std::lock_guard<std::mutex> g(lock_);
    busy_ = "signin";
    error_.reset();
  }
  deps_.main->post([weak = weak_from_this(), url, redirect, state, nonce] {
    auto self = weak.lock();
    if (!self) return;
    AppleWindowMaker maker;
    {
      std::lock_guard<std::mutex> g(self->lock_);
      // Copied out so that the lock is free again: window() below takes the same non-recursive
      // mutex.
      maker = self->appleWindows_;
    }
    auto parent = self->window();
    self->endPendingSignIns();  // one sign-in at a time
    // Read after the earlier sign-ins are ended, so this is the number the new window's callback
    // has to match.
    const std::uint64_t generation = self->appleGeneration_;
    std::shared_ptr<AppleSignInWindow> flow;
    if (maker) {
      // The callback holds the service weakly, because the service owns the window through
      // appleFlow_ and a strong pointer would close a cycle.
      flow = maker({url, redirect, parent ? parent->nativeParent() : nullptr},
                   [weak, generation, state, nonce](std::optional<AppleFields> result) {
                     if (auto s = weak.lock()) s->appleCompleted(generation, state, nonce, std::move(result));
                   });
    }
    if (!flow) {
      self->endSignIn(CANNOT_OPEN_SIGNIN);
      return;
    }
    // Stored before show(), so a result that arrives during show() finds it in place to reset.
    self->appleFlow_ = flow;
    flow->show();
  });
  return {{"ok", true}, {"pending", true}};
}

void AccountService::appleCompleted(std::uint64_t generation, const std::string& state, const std::string& nonce,
                                    std::optional<AppleFields> result) {
  // Checked before anything is changed, since appleFlow_ and busy_ may by now belong to a newer
  // sign-in.
  if (generation != appleGeneration_) return;  // ended by another sign-in
  appleFlow_.reset();
  if (!result) return endSignIn(std::nullopt);  // the window was closed
  const AppleFields& fields = *result;
  // Cancelling on Apple's page ends like closing the window, with no error text; an error of
  // "invalid_request" shows as "Apple: invalid_request".
  if (auto e = fields.find("error"); e != fields.end())
    return endSignIn(e->second == "user_cancelled_authorize" ? std::nullopt : std::optional("Apple: " + e->second));
  auto s = fields.find("state");
  auto token = fields.find("id_token");
  // The end() tests come before the dereferences they guard, and the code below relies on `token`
  // having been found.
  if (s == fields.end() || s->second != state || token == fields.end()) return endSignIn(NO_APPLE_CODE);
  const Json claims = jwtClaims(token->second);
  auto u = fields.find("user");
  auto name = appleName(u == fields.end() ? std::nullopt : std::optional(u->second));
  startDetached(finishApple(token->second, nonce, std::move(name), memberString(claims, "email"), signInAttempt_));
}

// Parameters are taken by value because the coroutine runs detached and outlives the caller's
// locals.
Task<void> AccountService::finishApple(std::string token, std::string nonce, std::optional<std::string> name,
                                       std::optional<std::string> email, std::uint64_t attempt) {
  try {
    const std::string provider = config_->appleProviderID;
    auto finished = finishSignIn("id_token=" + token + "&providerId=" + provider + "&nonce=" + nonce, provider,
                                 std::move(name), std::move(email), attempt);
    co_await finished;
  } catch (const std::exception& e) {
    // A late failure of an older attempt is dropped, or it would clear the busy state of the
    // sign-in that replaced it.
    if (attempt == signInAttempt_) endSignIn(e.what());
  }
}

}  // namespace ondrel
