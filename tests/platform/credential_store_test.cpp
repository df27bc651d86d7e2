// Runs inside a private D-Bus session with an unlocked keyring of its own
// (with_keyring.sh), never against the developer's real one.
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrelbay::platform {
namespace {

TEST(CredentialStore, KeepsOnePasswordPerLogin) {
  ASSERT_NE(std::getenv("KB_TEST_KEYRING"), nullptr) << "run through with_keyring.sh";
  const CredentialKey a{"ftp.example.test", 4001, "shooter"};
  const std::string first = "pa ss\"wörd\\\n🔑";
  ASSERT_TRUE(store_password(a, first).ok());
  auto got = lookup_password(a);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->value_or("<none>"), first);

  // Saving again replaces the entry rather than adding a second one.
  ASSERT_TRUE(store_password(a, "second").ok());
  EXPECT_EQ(lookup_password(a)->value_or("<none>"), "second");

  // Only the exact login matches.
  for (const CredentialKey& other : {CredentialKey{"ftp.other.test", 4001, "shooter"},
                                     CredentialKey{"ftp.example.test", 21, "shooter"},
                                     CredentialKey{"ftp.example.test", 4001, "shooter2"},
                                     CredentialKey{"ftp.example.test", 4001, ""}}) {
    SCOPED_TRACE(other.host + ":" + std::to_string(other.port) + " " + other.username);
    auto none = lookup_password(other);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());
  }

  ASSERT_TRUE(delete_password(a).ok());
  EXPECT_FALSE(lookup_password(a)->has_value());
  EXPECT_TRUE(delete_password(a).ok()) << "deleting a missing entry";
}

TEST(CredentialStore, EmptyPasswordIsStoredAsSuch) {
  const CredentialKey k{"h.test", 22, "u"};
  ASSERT_TRUE(store_password(k, "").ok());
  auto got = lookup_password(k);
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, "");
  ASSERT_TRUE(delete_password(k).ok());
}

// Run with a session bus address that leads nowhere.
TEST(CredentialStoreUnavailable, FailsClearlyAndWritesNothing) {
  const CredentialKey k{"h.test", 22, "u"};
  auto stored = store_password(k, "hunter2");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().rfind("The system credential store is not available: ", 0), 0u) << stored.error();
  EXPECT_EQ(stored.error().find("hunter2"), std::string::npos);
  auto looked = lookup_password(k);
  ASSERT_FALSE(looked.ok());
  EXPECT_EQ(looked.error().rfind("The system credential store is not available: ", 0), 0u);
}

}  // namespace
}  // namespace kestrelbay::platform
