#pragma once
// A data folder, a main queue the test steps, a change log, a clock the test
// sets and a credential store that outlives one service (as a keyring does),
// for building account services the way the controller does.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "account/account_service.h"
#include "account/credential_store.h"
#include "account/loopback_redirect.h"
#include "await_main.h"
#include "common/atomic_file.h"
#include "model/change_log.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace ondrel::testing {

// One store shared by the services of a test, counting what reaches it.
class SharedStore final : public CredentialStore {
 public:
  explicit SharedStore(bool persistent = true) : persistent_(persistent) {}
  bool store(const std::string& uid, const StoredTokens& t) override {
    std::lock_guard<std::mutex> g(lock_);
    return inner_.store(uid, t);
  }
  bool remove(const std::string& uid) override {
    std::lock_guard<std::mutex> g(lock_);
    return inner_.remove(uid);
  }
  LookupResult lookup(const std::string& uid, StoredTokens& out) override {
    std::lock_guard<std::mutex> g(lock_);
    return inner_.lookup(uid, out);
  }
  bool persistent() const override { return persistent_; }

 private:
  std::mutex lock_;
  MemoryCredentialStore inner_;
  bool persistent_;
};

// Hands a service a store that forwards to a shared one.
class StoreHandle final : public CredentialStore {
 public:
  explicit StoreHandle(std::shared_ptr<CredentialStore> s) : s_(std::move(s)) {}
  bool store(const std::string& uid, const StoredTokens& t) override { return s_->store(uid, t); }
  bool remove(const std::string& uid) override { return s_->remove(uid); }
  LookupResult lookup(const std::string& uid, StoredTokens& out) override { return s_->lookup(uid, out); }
  bool persistent() const override { return s_->persistent(); }

 private:
  std::shared_ptr<CredentialStore> s_;
};

// The value of the query item `name` of `url` ("" when it has none).
inline std::string valueOf(const std::string& url, const std::string& name) {
  for (const auto& [n, v] : queryItems(url))
    if (n == name) return v.value_or("");
  return "";
}

struct AccountFixture {
  TempDir dir;
  ManualMainQueue main;
  ChangeLog log;
  WallClock::time_point now = WallClock::time_point(std::chrono::seconds(1'800'000'000));
  std::shared_ptr<CredentialStore> keyring = std::make_shared<SharedStore>();

  std::filesystem::path file() const { return dir / "account.json"; }

  AccountDeps deps() {
    AccountDeps d;
    d.main = &main;
    d.log = &log;
    d.now = [this] { return now; };
    d.openStore = [this]() -> std::unique_ptr<CredentialStore> { return std::make_unique<StoreHandle>(keyring); };
    return d;
  }

  std::shared_ptr<AccountService> service(std::optional<FirebaseConfig> config = std::nullopt) {
    return std::make_shared<AccountService>(std::move(config), file(), deps());
  }

  // The configuration of a fake cloud, read the way the program reads it.
  FirebaseConfig configOf(FakeCloud& cloud, bool clientID = false) {
    auto j = cloud.identity();
    if (clientID) j["CLIENT_ID"] = "client-1";
    return *FirebaseConfig::load(dir.write("identity.json", j.dump()));
  }

  static Session session(const std::string& uid, const std::string& refresh = "R1") {
    Session s;
    s.uid = uid;
    s.refreshToken = refresh;
    return s;
  }
};

}  // namespace ondrel::testing
