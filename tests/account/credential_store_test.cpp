/*
 * Runs one keyring-backed store through its life: two users' tokens go in, one pair is replaced,
 * and one user is removed while the other stays.
 */
#include <gtest/gtest.h>

#include "account/credential_store.h"
#include "private_keyring.h"

namespace ondrel {
namespace {

// The Secret Service's store against a real gnome-keyring on a private bus.
TEST(SecretServiceStore, StoresLooksUpAndRemovesOneItemPerUser) {
  // Declared before the store, so the keyring is still there when the store is destroyed.
  testing::PrivateKeyring keyring;
  auto store = openSecretServiceStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->persistent());

  StoredTokens found;
  EXPECT_EQ(store->lookup("u1", found), LookupResult::missing);
  ASSERT_TRUE(store->store("u1", {"refresh-1", "id-1"}));
  ASSERT_TRUE(store->store("u2", {"refresh-2", std::nullopt}));
  ASSERT_TRUE(store->store("u1", {"refresh-1b", "id-1b"}));  // replaces, does not add

  ASSERT_EQ(store->lookup("u1", found), LookupResult::found);
  EXPECT_EQ(found, (StoredTokens{"refresh-1b", "id-1b"}));
  // found still holds u1's tokens here, so the match with nullopt also shows that a lookup clears
  // an id token left from before.
  ASSERT_EQ(store->lookup("u2", found), LookupResult::found);
  EXPECT_EQ(found, (StoredTokens{"refresh-2", std::nullopt}));
  EXPECT_NE(testing::PrivateKeyring::secretToolLookup(SECRET_UID_ATTRIBUTE, "u1").find("refresh-1b"),
            std::string::npos);

  EXPECT_TRUE(store->remove("u1"));
  EXPECT_TRUE(store->remove("u1")) << "a missing item is no failure";
  EXPECT_EQ(store->lookup("u1", found), LookupResult::missing);
  EXPECT_EQ(testing::PrivateKeyring::secretToolLookup(SECRET_UID_ATTRIBUTE, "u1"), "");
  EXPECT_EQ(store->lookup("u2", found), LookupResult::found);
}

}  // namespace
}  // namespace ondrel
