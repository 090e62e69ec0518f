#pragma once
// A controller over fakes (CoreFixture) whose account is the real service on
// the fake cloud, with the helpers the sync tests share. The test's thread
// plays the main thread.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account_fixture.h"
#include "core/app_core.h"
#include "core/core_fixture.h"
#include "model/style.h"

namespace ondrel::testing {

using namespace std::chrono_literals;

// What the controller holds as its account: the service, with a hook that
// runs (once) inside the next settings notice, on the notifying thread.
struct HookedLink final : AccountLink {
  std::shared_ptr<AccountService> svc;
  std::mutex lock;
  std::function<void()> duringSetup;
  void start() override { svc->start(); }
  void styleChanged(const std::string& id, bool deleted) override { svc->styleChanged(id, deleted); }
  void setupChanged() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(lock);
      hook = std::exchange(duringSetup, nullptr);
    }
    if (hook) hook();
    svc->setupChanged();
  }
};

// A controller over fakes with the real account service on the fake cloud,
// signed in as u1 once built. Two of them on one cloud are two computers of
// one player, each with its own data folder.
struct SyncedCore : CoreFixture {
  std::shared_ptr<FakeCloud> sharedCloud;
  FakeCloud& cloud;
  std::shared_ptr<CredentialStore> keyring = std::make_shared<SharedStore>();
  std::shared_ptr<AccountService> svc;
  std::shared_ptr<HookedLink> link = std::make_shared<HookedLink>();
  std::shared_ptr<AppCore> core;
  // The controller holds the service itself (as the program does), not the hook.
  bool direct = false;
  // Changes to the configuration and the service's parts before it is made.
  std::function<void(Json& identity, AccountDeps& deps)> adjust;

  SyncedCore() : SyncedCore(std::make_shared<FakeCloud>()) {}
  explicit SyncedCore(std::shared_ptr<FakeCloud> on) : sharedCloud(std::move(on)), cloud(*sharedCloud) {}

  void build(bool test) {
    opts.test = test;
    cloud.seed({{"users", {{"R1", "u1"}}}});
    launch();
    Session s;
    s.uid = "u1";
    s.refreshToken = "R1";
    svc->save(s);
  }

  // Starts the controller on this computer's data folder; a session stored
  // by an earlier run signs it in, and its start runs a full sync.
  void launch() {
    auto services = this->services();
    services.makeAccount = [this](AppCore& c) -> std::shared_ptr<AccountLink> {
      auto identity = cloud.identity();
      AccountDeps d;
      d.core = &c;
      d.main = &main;
      d.log = &c.log();
      d.openStore = [this]() -> std::unique_ptr<CredentialStore> {
        return std::make_unique<StoreHandle>(keyring);
      };
      if (adjust) adjust(identity, d);
      auto file = tmp.write("identity.json", identity.dump());
      svc = std::make_shared<AccountService>(FirebaseConfig::load(file), c.paths().support() / "account.json", d);
      link->svc = svc;
      if (direct) return svc;
      return link;
    };
    core = AppCore::create(opts, services);
    core->start();
    main.runPending();
    if (!opts.test) awaitContentCheck(*core);
    if (device) device->keepOutput(false);
    core->account();
  }

  void finish() {
    if (svc) {
      svc->stopTimer();
      svc->flushCredentials();
    }
    if (core) core->shutdown();
    main.runPending();
  }

  // The computer is switched off: the controller and its account service end.
  void stop() {
    finish();
    link->svc.reset();
    svc.reset();
    core.reset();
  }

  Json commits() {
    Json out = Json::array();
    for (const auto& e : cloud.requestsTo(":commit")) out.push_back(Json::parse(e["body"].get<std::string>()));
    return out;
  }
  std::vector<std::string> lines() { return CoreFixture::lines(*core); }
  bool hasLine(const std::string& text) {
    auto l = lines();
    return std::find(l.begin(), l.end(), text) != l.end();
  }
  void seedConfig(const Json& fields) { cloud.seed({{"docs", {{doc("users/u1/config/main"), fields}}}}); }
  // Steps the main queue by `span` in small steps, letting requests finish.
  // The output plays meanwhile, or the audio watchdog would see a stalled
  // device and restart it.
  void runFor(std::chrono::milliseconds span) {
    for (auto t = 0ms; t < span; t += 100ms) {
      if (device) device->render(4800);
      main.advance(100ms);
      pumpUntil(main, [] { return false; }, 20ms);
    }
  }
};

inline Style userStyle(const std::string& id) {
  Style p;
  p.id = id;
  p.name = "Style " + id;
  p.modId = "alto";
  return p;
}

}  // namespace ondrel::testing
