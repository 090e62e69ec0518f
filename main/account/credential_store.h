#pragma once
// Where the account's tokens are kept: the desktop's Secret Service (one item
// per user id, under a schema of ours, holding both tokens), or, when no
// Secret Service answers, memory for this run only. Never a file.
//
// The calls block (a keyring may prompt), so the account service makes them on
// a serial queue of its own, never on the main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ondrel {

struct StoredTokens {
  std::string refreshToken;
  std::optional<std::string> idToken;
  bool operator==(const StoredTokens&) const = default;
};

enum class LookupResult { found, missing, failed };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Replaces what is stored for `uid`; false when it could not be stored.
  virtual bool store(const std::string& uid, const StoredTokens& tokens) = 0;
  // A missing item is no failure.
  virtual bool remove(const std::string& uid) = 0;
  virtual LookupResult lookup(const std::string& uid, StoredTokens& out) = 0;
  // False when a sign-in will not outlast this run.
  virtual bool persistent() const = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  bool store(const std::string& uid, const StoredTokens& tokens) override;
  bool remove(const std::string& uid) override;
  LookupResult lookup(const std::string& uid, StoredTokens& out) override;
  bool persistent() const override { return false; }

 private:
  std::map<std::string, StoredTokens> items_;
};

// The Secret Service's store, or nothing when no Secret Service answers on the
// session bus.
std::unique_ptr<CredentialStore> openSecretServiceStore();

// The Secret Service when it answers, memory otherwise.
std::unique_ptr<CredentialStore> openCredentialStore();

// The schema name and attribute of our items, for tools that look them up.
inline constexpr const char* SECRET_SCHEMA_NAME = "org.ondrel.Account";
inline constexpr const char* SECRET_UID_ATTRIBUTE = "uid";

}  // namespace ondrel
