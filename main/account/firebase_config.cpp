/*
 * Reads the identity project's settings from a JSON file and hands out service addresses after
 * checking them. load needs the API key and the project id and keeps defaults for the rest; it
 * does not judge the addresses. That happens in endpoint, on each request for one, so a bad
 * address stops the operations that use it and not the loading. URLs are taken apart by libcurl,
 * not by hand.
 */
#include "account/firebase_config.h"

#include <curl/curl.h>

#include <memory>

#include "account/account_error.h"
#include "common/atomic_file.h"
#include "common/json_read.h"

namespace ondrel {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies one part of the URL and frees libcurl's own string; a part that is not there gives
// nothing.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string s(text);
  curl_free(text);
  return s;
}

}  // namespace

bool validAddress(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || url.empty()) return false;
  // Flags of 0 make libcurl refuse text without a scheme instead of assuming one.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
  auto host = urlPart(u.get(), CURLUPART_HOST);
  return scheme && host && !host->empty() && (*scheme == "https" || *scheme == "http");
}

bool acceptableEndpoint(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || url.empty()) return false;
  // No guessing of a scheme: the setting must spell it out.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
  auto host = urlPart(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  if (*scheme == "https") return true;
  return *scheme == "http" && (*host == "127.0.0.1" || *host == "localhost");
}

std::optional<FirebaseConfig> FirebaseConfig::load(const std::filesystem::path& file) {
  auto bytes = readFile(file);
  if (!bytes) return std::nullopt;
  auto root = parseJson(*bytes);
  if (!root || !root->is_object()) return std::nullopt;
  auto apiKey = memberString(*root, "API_KEY");
  auto projectID = memberString(*root, "PROJECT_ID");
  if (!apiKey || !projectID || apiKey->empty() || projectID->empty()) return std::nullopt;

  FirebaseConfig c;
  c.apiKey = *apiKey;
  c.projectID = *projectID;
  // An absent or empty setting leaves the field alone, which is how the default provider ids
  // survive a file that names them as "".
  auto take = [&](const char* key, std::string& into) {
    if (auto v = memberString(*root, key); v && !v->empty()) into = *v;
  };
  take("CLIENT_ID", c.clientID);
  take("CLIENT_SECRET", c.clientSecret);
  take("APPLE_SERVICES_ID", c.appleServicesID);
  take("GOOGLE_PROVIDER_ID", c.googleProviderID);
  take("APPLE_PROVIDER_ID", c.appleProviderID);
  take("APPLE_REDIRECT_DOMAIN", c.appleRedirectDomain);
  take("IDENTITY_TOOLKIT_BASE", c.identityToolkitBase);
  take("SECURE_TOKEN_URL", c.secureTokenURL);
  take("FIRESTORE_BASE", c.firestoreBase);
  take("APPLE_AUTHORIZE_URL", c.appleAuthorizeURL);
  take("GOOGLE_AUTHORIZE_URL", c.googleAuthorizeURL);
  take("GOOGLE_TOKEN_URL", c.googleTokenURL);
  // Bases are followed by a method or a document name.
  for (auto* base : {&c.identityToolkitBase, &c.firestoreBase})
    if (!base->empty() && base->back() != '/') *base += '/';
  return c;
}

std::string FirebaseConfig::endpoint(Endpoint which) const {
  // Stays null for a value outside the enum, which then fails below like an unset address.
  const std::string* url = nullptr;
  switch (which) {
    case Endpoint::identityToolkit: url = &identityToolkitBase; break;
    case Endpoint::secureToken: url = &secureTokenURL; break;
    case Endpoint::firestore: url = &firestoreBase; break;
    case Endpoint::appleAuthorize: url = &appleAuthorizeURL; break;
    case Endpoint::googleAuthorize: url = &googleAuthorizeURL; break;
    case Endpoint::googleToken: url = &googleTokenURL; break;
  }
  // Missing and unacceptable addresses give the same error, so callers handle a single case.
  if (!url || !acceptableEndpoint(*url)) throw AccountError(NO_FIREBASE_CONFIG);
  return *url;
}

}  // namespace ondrel
