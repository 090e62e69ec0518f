#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "account/account_service.h"
#include "common/atomic_file.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "core/core_fixture.h"
#include "model/style_store.h"
#include "support/fake_cloud.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

using testing::doc;

// The program's own account wiring on a GLib main loop: identity.json in the
// resources, an older account.json that still holds the refresh token, no
// Secret Service. Start-up reads the session, moves the token out of the
// file and runs the full sync; a style saved on another thread then
// reaches the account.
class AccountMainLoopTest : public ::testing::Test, protected testing::CoreFixture {
 protected:
  GMainContext* context = g_main_context_new();
  GlibMainQueue queue{context};
  testing::FakeCloud cloud;

  ~AccountMainLoopTest() override { g_main_context_unref(context); }

  // Runs the loop until `done()` or 20 s.
  template <class Done>
  bool runUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(context, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

TEST_F(AccountMainLoopTest, StartUpSyncsAndLaterChangesFollow) {
  testing::TempDir runtime;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  opts.test = false;
  cloud.seed({{"users", {{"R1", "u1"}}},
              {"docs", {{doc("users/u1/styles/remote"), toFields({{"id", "remote"}, {"name", "R"}, {"modId", "alto"}})}}}});
  writeFileAtomically(res / "identity.json", cloud.identity().dump());
  const auto sessionFile = data / "support/account.json";
  std::filesystem::create_directories(sessionFile.parent_path());
  writeFileAtomically(sessionFile, R"({"uid":"u1","email":"a@b.c","refreshToken":"R1"})");

  CoreServices services = this->services();
  services.mainQueue = &queue;
  services.makeAccount = [](AppCore& core) -> std::shared_ptr<AccountLink> { return makeAccountService(core); };
  auto core = AppCore::create(opts, services);
  if (device) device->runThread(true);
  core->start();

  auto& account = dynamic_cast<AccountService&>(core->account());
  EXPECT_TRUE(account.signedIn());
  ASSERT_TRUE(runUntil([&] { return !account.json()["last_sync"].is_null(); })) << account.json().dump();
  EXPECT_EQ(account.json()["error"], nullptr);
  EXPECT_TRUE(core->styles().get("remote"));
  const Json user = cloud.docs()[doc("users/u1")];
  EXPECT_EQ(user["devices"]["arrayValue"]["values"], Json::array({{{"stringValue", "linux"}}}));
  EXPECT_TRUE(cloud.docs().contains(doc("users/u1/config/main")));
  EXPECT_EQ(readFile(sessionFile).value_or("").find("R1"), std::string::npos) << "the token left the file";

  Style p;
  p.id = "mine";
  p.name = "Mine";
  p.modId = "alto";
  std::thread([&] { core->styles().put(p); }).join();
  EXPECT_TRUE(runUntil([&] { return cloud.docs().contains(doc("users/u1/styles/mine")); }));

  core->shutdown();
  while (g_main_context_iteration(context, FALSE)) {
  }
  core.reset();
}

}  // namespace
}  // namespace ondrel
