/*
 * Keeps a user's refresh token and optional id token behind one interface, either in the desktop
 * keyring through libsecret or in a map that ends with the process. openCredentialStore tries the
 * keyring first and falls back to the map, so its caller gets a store either way. In the keyring
 * both tokens form one JSON text filed under the user id: store writes it, and lookup depends on
 * the same member names.
 */
#include "account/credential_store.h"

#include <libsecret/secret.h>

#include "common/json_read.h"

namespace ondrel {

bool MemoryCredentialStore::store(const std::string& uid, const StoredTokens& tokens) {
  items_[uid] = tokens;
  return true;
}

bool MemoryCredentialStore::remove(const std::string& uid) {
  items_.erase(uid);
  return true;
}

LookupResult MemoryCredentialStore::lookup(const std::string& uid, StoredTokens& out) {
  auto it = items_.find(uid);
  if (it == items_.end()) return LookupResult::missing;
  out = it->second;
  return LookupResult::found;
}

namespace {

const SecretSchema* schema() {
  // The entry with a null name ends the attribute list. The schema is static so that the returned
  // address stays valid.
  static const SecretSchema s = {SECRET_SCHEMA_NAME,
                                 SECRET_SCHEMA_NONE,
                                 {{SECRET_UID_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Takes over the caller's reference to the service; the destructor gives it back.
  explicit SecretServiceStore(SecretService* service) : service_(service) {}
  ~SecretServiceStore() override { g_object_unref(service_); }

  bool store(const std::string& uid, const StoredTokens& tokens) override {
    Json secret{{"refreshToken", tokens.refreshToken}};
    // Left out when absent, so lookup gives back no id token rather than an empty one.
    if (tokens.idToken) secret["idToken"] = *tokens.idToken;
    const std::string text = secret.dump();
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Ondrel account", text.c_str(),
                                             nullptr, &error, SECRET_UID_ATTRIBUTE, uid.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok;
  }

  bool remove(const std::string& uid) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, SECRET_UID_ATTRIBUTE, uid.c_str(), nullptr);
    // The call also returns false when nothing matched, so the error alone decides, and removing
    // an unknown id succeeds.
    bool ok = error == nullptr;
    if (error) g_error_free(error);
    return ok;
  }

  LookupResult lookup(const std::string& uid, StoredTokens& out) override {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(schema(), nullptr, &error, SECRET_UID_ATTRIBUTE, uid.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      if (text) secret_password_free(text);
      return LookupResult::failed;
    }
    if (!text) return LookupResult::missing;
    auto secret = parseJson(text);
    secret_password_free(text);
    // An item that does not parse or has no refresh token counts as missing; failed is kept for an
    // error from the keyring. `out` is not touched before these checks pass.
    if (!secret) return LookupResult::missing;
    auto refresh = memberString(*secret, "refreshToken");
    if (!refresh || refresh->empty()) return LookupResult::missing;
    out.refreshToken = *refresh;
    out.idToken = memberString(*secret, "idToken");
    return LookupResult::found;
  }

  bool persistent() const override { return true; }

 private:
  SecretService* service_;
};

}  // namespace

std::unique_ptr<CredentialStore> openSecretServiceStore() {
  GError* error = nullptr;
  // Opening a session talks to the service, so a bus without one fails here.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) {
    g_error_free(error);
    if (service) g_object_unref(service);
    return nullptr;
  }
  if (!service) return nullptr;
  return std::make_unique<SecretServiceStore>(service);
}

std::unique_ptr<CredentialStore> openCredentialStore() {
  if (auto s = openSecretServiceStore()) return s;
  return std::make_unique<MemoryCredentialStore>();
}

}  // namespace ondrel
