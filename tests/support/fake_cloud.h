#pragma once
// The fake of the account's outside services (fake_cloud.py beside this file):
// identity toolkit, secure token service and document database on 127.0.0.1
// on a free port, started by the test and stopped by its process id. The
// test drives it through its control interface: rules for refusals and slow
// or odd replies, seeded documents and refresh tokens, and the request log.

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

namespace ondrel::testing {

class FakeCloud {
 public:
  static constexpr const char* API_KEY = "test-api-key";
  static constexpr const char* PROJECT = "p1";

  // Throws std::runtime_error when it does not come up.
  FakeCloud();
  ~FakeCloud();  // SIGTERM by pid, then waits
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // An identity.json naming this fake for every endpoint.
  nlohmann::json identity() const;

  // Control requests; each throws std::runtime_error on failure.
  void rules(const nlohmann::json& rules);
  void seed(const nlohmann::json& seed);
  void reset();
  // Google's authorization endpoint answers access_denied; the token
  // endpoint asks for this client secret (none: any).
  void google(const nlohmann::json& settings);
  // What the Apple authorization page does: "post", "cancel", "query", "wait".
  void apple(const nlohmann::json& settings);
  // Every ID token issued to `uid` stops working (401); its refresh tokens stay.
  void revoke(const std::string& uid);
  nlohmann::json log();
  nlohmann::json docs();
  nlohmann::json tokens();
  // Log entries whose path holds `fragment`.
  nlohmann::json requestsTo(const std::string& fragment);

 private:
  nlohmann::json control(const std::string& method, const std::string& path, const std::string& body);
  pid_t pid_ = -1;
  int port_ = 0;
};

// The full name of a document of the fake's project.
inline std::string doc(const std::string& path) {
  return std::string("projects/") + FakeCloud::PROJECT + "/databases/(default)/documents/" + path;
}

}  // namespace ondrel::testing
