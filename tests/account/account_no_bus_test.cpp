#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "account_fixture.h"

namespace ondrel {
namespace {

// Without a session bus the tokens stay in memory for the run: nothing of
// them reaches the data folder, and the next start is signed out.
TEST(AccountWithoutSecretService, SignInLastsTheRunAndLeavesNoTokenBehind) {
  testing::TempDir runtime;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  testing::AccountFixture f;
  auto deps = [&] {
    AccountDeps d = f.deps();
    d.openStore = openCredentialStore;
    return d;
  };
  Session s = testing::AccountFixture::session("u1", "tok-refresh-7f3a");
  s.idToken = "tok-id-91c2";
  {
    AccountService svc(std::nullopt, f.file(), deps());
    svc.save(s);
    svc.save(s);
    svc.flushCredentials();
    EXPECT_TRUE(svc.signedIn());
    Json lines = f.log.since(0)["entries"];
    ASSERT_EQ(lines.size(), 1u) << "said once";
    EXPECT_EQ(lines[0]["source"], "app");
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = readFile(entry.path()).value_or("");
    EXPECT_EQ(bytes.find("tok-"), std::string::npos) << entry.path();
  }
  AccountService next(std::nullopt, f.file(), deps());
  EXPECT_FALSE(next.signedIn());
}

}  // namespace
}  // namespace ondrel
