#pragma once
// The identity-provider project this build signs in to, read once from
// <resources>/identity.json: the project keys (API_KEY, PROJECT_ID, CLIENT_ID),
// the desktop client's secret, the Apple services id, the provider ids and the
// addresses of the outside services. The build writes the file from its
// settings; nothing of it lives in the source.

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

// Outside services the account talks to; each address is a setting.
enum class Endpoint {
  identityToolkit,  // IDENTITY_TOOLKIT_BASE, ends in /v1/
  secureToken,      // SECURE_TOKEN_URL, .../v1/token
  firestore,        // FIRESTORE_BASE, ends in /v1/
  appleAuthorize,   // APPLE_AUTHORIZE_URL
  googleAuthorize,  // GOOGLE_AUTHORIZE_URL
  googleToken,      // GOOGLE_TOKEN_URL
};

// The identity service's published provider ids, used when the file names none.
inline constexpr const char* DEFAULT_GOOGLE_PROVIDER_ID = "google.com";
inline constexpr const char* DEFAULT_APPLE_PROVIDER_ID = "apple.com";

struct FirebaseConfig {
  std::string apiKey;
  std::string projectID;
  std::string clientID;          // "" when absent
  std::string clientSecret;      // the desktop client's (not secret for an installed app)
  std::string appleServicesID;
  std::string googleProviderID = DEFAULT_GOOGLE_PROVIDER_ID;
  std::string appleProviderID = DEFAULT_APPLE_PROVIDER_ID;
  std::string appleRedirectDomain;  // APPLE_REDIRECT_DOMAIN
  std::string identityToolkitBase;
  std::string secureTokenURL;
  std::string firestoreBase;
  std::string appleAuthorizeURL;
  std::string googleAuthorizeURL;
  std::string googleTokenURL;

  // Nothing when the file is missing or not a JSON object, or API_KEY or
  // PROJECT_ID is missing, empty or not a string. Other non-strings count as absent.
  static std::optional<FirebaseConfig> load(const std::filesystem::path& file);

  // The address of an endpoint; throws AccountError "thiếu cấu hình Firebase"
  // when it is missing, not a URL, or not https (plain http only for
  // 127.0.0.1 and localhost, where tests run their fakes).
  std::string endpoint(Endpoint which) const;
};

// True for an absolute http(s) URL with a host, https unless the host is
// 127.0.0.1 or localhost.
bool acceptableEndpoint(const std::string& url);
// True for an absolute http(s) URL with a host.
bool validAddress(const std::string& url);

}  // namespace ondrel
