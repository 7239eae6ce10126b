// The Secret Service layer against a real gnome-keyring on a private session bus: store,
// read, replace and clear; a locked keyring refuses without prompting; a bus with no
// keyring refuses every call as unavailable.
#include "orvane/platform/secret_service.hpp"

#include <gtest/gtest.h>

#include "support/dbus_session.hpp"

namespace orvane::platform::secret_service {
namespace secret_service_test {

using testing::DbusSession;

constexpr SecretRef item{"com.pellum.Test", "variable", "TEST_API_KEY"};
constexpr SecretRef other{"com.pellum.Test", "variable", "OTHER_API_KEY"};

TEST(SecretService, StoresReadsReplacesAndClearsOnTheKeyring) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  SecretStore& store = system_secret_store();

  auto missing = store.lookup(item);
  ASSERT_TRUE(missing.has_value()) << missing.error().detail;
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store.store(item, "Pellum: TEST_API_KEY", "sk-first \xc3\xa9").has_value());
  ASSERT_TRUE(store.store(other, "Pellum: OTHER_API_KEY", "other").has_value());
  EXPECT_EQ(store.lookup(item).value(), "sk-first \xc3\xa9");

  ASSERT_TRUE(store.store(item, "Pellum: TEST_API_KEY", "sk-second").has_value());
  EXPECT_EQ(store.lookup(item).value(), "sk-second");

  ASSERT_TRUE(store.clear(item).has_value());
  EXPECT_EQ(store.lookup(item).value(), std::nullopt);
  EXPECT_EQ(store.lookup(other).value(), "other");  // only the named item goes
  EXPECT_TRUE(store.clear(item).has_value());       // nothing left to clear is fine
}

TEST(SecretService, ALockedKeyringRefusesWithoutPrompting) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  SecretStore& store = system_secret_store();
  ASSERT_TRUE(store.store(item, "Pellum: TEST_API_KEY", "sk-stored").has_value());
  bus.lock_keyring();

  const auto read = store.lookup(item);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fault, SecretFault::Denied);
  const auto stored = store.store(item, "Pellum: TEST_API_KEY", "sk-new");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().fault, SecretFault::Denied);
  const auto cleared = store.clear(item);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().fault, SecretFault::Denied);
}

TEST(SecretService, NoKeyringOnTheBusIsUnavailable) {
  DbusSession bus;
  SecretStore& store = system_secret_store();
  const auto read = store.lookup(item);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fault, SecretFault::Unavailable);
  const auto stored = store.store(item, "Pellum: TEST_API_KEY", "sk");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().fault, SecretFault::Unavailable);
  const auto cleared = store.clear(item);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().fault, SecretFault::Unavailable);
}

TEST(SecretService, NoSessionBusIsUnavailable) {
  // The test home's bus address names a socket nothing listens on.
  const auto read = system_secret_store().lookup(item);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().fault, SecretFault::Unavailable);
}

}  // namespace secret_service_test
}  // namespace orvane::platform::secret_service
