/*
 * Saves a session through the account service and checks that its tokens sit in the Secret Service
 * while the session file holds none of them. The checks go round the service, through the raw
 * file, its mode and a separate keyring lookup. A second service on the same file then has to
 * restore the session, replace it and clear it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account_fixture.h"
#include "private_keyring.h"

namespace ondrel {
namespace {

using testing::PrivateKeyring;

// The session's tokens in a real Secret Service (gnome-keyring on a private bus).
TEST(AccountKeyring, TheSessionsTokensLiveInTheSecretService) {
  PrivateKeyring keyring;
  testing::AccountFixture f;
  auto deps = [&] {
    AccountDeps d = f.deps();
    d.openStore = openCredentialStore;
    return d;
  };
  Session s = testing::AccountFixture::session("u1", "refresh-secret-1");
  s.idToken = "id-secret-1";
  {
    AccountService svc(std::nullopt, f.file(), deps());
    svc.save(s);
    // Completes the keyring writes before the checks look for them.
    svc.flushCredentials();
  }
  EXPECT_EQ(readFile(f.file()).value_or("").find("secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(f.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(PrivateKeyring::secretToolLookup(SECRET_UID_ATTRIBUTE, "u1").find("refresh-secret-1"), std::string::npos);

  AccountService again(std::nullopt, f.file(), deps());
  ASSERT_EQ(again.session(), s);
  EXPECT_TRUE(f.log.since(0)["entries"].empty()) << "no memory-only notice with a Secret Service";

  again.save(testing::AccountFixture::session("u2", "refresh-secret-2"));
  again.flushCredentials();
  // Changing accounts must also remove the former account's secret.
  EXPECT_EQ(PrivateKeyring::secretToolLookup(SECRET_UID_ATTRIBUTE, "u1"), "");
  EXPECT_NE(PrivateKeyring::secretToolLookup(SECRET_UID_ATTRIBUTE, "u2"), "");

  again.save(std::nullopt);
  again.flushCredentials();
  EXPECT_FALSE(std::filesystem::exists(f.file()));
  EXPECT_EQ(PrivateKeyring::secretToolLookup(SECRET_UID_ATTRIBUTE, "u2"), "");
}

}  // namespace
}  // namespace ondrel
