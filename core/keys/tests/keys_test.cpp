// The key library on a real gnome-keyring (private session bus), on a locked one and
// with no keyring; the refusals carry the catalogue's sentences.
#include "orvane/keys/keys.hpp"

#include <gtest/gtest.h>

#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/dbus_session.hpp"

namespace orvane::keys {
namespace keys_test {

using test_support::DbusSession;

TEST(Keys, StoresTrimmedReadsAndClearsOnTheKeyring) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  EXPECT_EQ(read_stored_key("ANTHROPIC_API_KEY").value(), std::nullopt);
  ASSERT_TRUE(store_key("ANTHROPIC_API_KEY", "  sk-ant-123\n").has_value());
  EXPECT_EQ(read_stored_key("ANTHROPIC_API_KEY").value(), "sk-ant-123");
  ASSERT_TRUE(store_key("ANTHROPIC_API_KEY", "sk-ant-456").has_value());
  EXPECT_EQ(read_stored_key("ANTHROPIC_API_KEY").value(), "sk-ant-456");
  EXPECT_EQ(read_stored_key("PELLUM_OPENAI_API_KEY").value(), std::nullopt);  // one item per variable
  ASSERT_TRUE(clear_key("ANTHROPIC_API_KEY").has_value());
  EXPECT_EQ(read_stored_key("ANTHROPIC_API_KEY").value(), std::nullopt);
}

TEST(Keys, ALockedKeyringIsDenied) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  ASSERT_TRUE(store_key("PELLUM_OPENAI_API_KEY", "sk-1").has_value());
  bus.lock_keyring();
  const auto read = read_stored_key("PELLUM_OPENAI_API_KEY");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code(), "summary.key_denied");
  const auto stored = store_key("PELLUM_OPENAI_API_KEY", "sk-2");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message("OpenAI"),
            "Pellum couldn’t read your OpenAI key from your keyring. Allow access, then Retry.");
  const auto cleared = clear_key("PELLUM_OPENAI_API_KEY");
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().code(), "summary.key_denied");
}

TEST(Keys, NoKeyringRefusesWithTheUnavailableSentence) {
  DbusSession bus;
  const auto stored = store_key("ANTHROPIC_API_KEY", "sk-ant");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().code(), "summary.key_unavailable");
  EXPECT_EQ(stored.error().message("Anthropic"),
            "Your keyring is unavailable right now. Try reading your Anthropic key again in Summary settings.");
  EXPECT_EQ(clear_key("ANTHROPIC_API_KEY").error().code(), "summary.key_unavailable");
  EXPECT_EQ(read_stored_key("ANTHROPIC_API_KEY").error().code(), "summary.key_unavailable");
}

TEST(Keys, RefusesBadNamesAndKeysBeforeTheKeyring) {
  platform::secret_service::FakeSecretStore fake;
  const ScopedSecretStore scoped(fake);
  struct Case {
    std::string_view variable;
    std::string_view key;
  };
  const std::string too_long(max_key_bytes + 1, 'k');
  for (const Case& c : {Case{"", "k"}, Case{"1KEY", "k"}, Case{"lower_key", "k"}, Case{"KEY=X", "k"},
                        Case{"GOOD_KEY", ""}, Case{"GOOD_KEY", " \n\t"}, Case{"GOOD_KEY", "sk\x01x"},
                        Case{"GOOD_KEY", "sk\xffx"}, Case{"GOOD_KEY", std::string_view("sk\0x", 4)},
                        Case{"GOOD_KEY", "sk\tx"}, Case{"GOOD_KEY", "sk\xc2\x9fx"}, Case{"GOOD_KEY", too_long}}) {
    const auto stored = store_key(c.variable, c.key);
    ASSERT_FALSE(stored.has_value()) << c.variable << " " << c.key;
    EXPECT_EQ(stored.error().fault, KeyFault::Invalid);
    EXPECT_EQ(stored.error().message(std::nullopt), "Paste an API key first.");
  }
  EXPECT_EQ(fake.calls(), 0);
  EXPECT_EQ(usable_key(" " + std::string(max_key_bytes, 'k') + "\r\n"), std::string(max_key_bytes, 'k'));
  EXPECT_EQ(usable_key("sk-\xc2\xa0x"), "sk-\xc2\xa0x") << "U+00A0 is no control character";
  EXPECT_FALSE(read_stored_key("bad name").has_value());
  EXPECT_TRUE(valid_variable_name(std::string(128, 'A')));
  EXPECT_FALSE(valid_variable_name(std::string(129, 'A')));
}

TEST(Keys, TheFakeKeyringStandsInForCallersTests) {
  platform::secret_service::FakeSecretStore fake;
  const ScopedSecretStore scoped(fake);
  ASSERT_TRUE(store_key("MISTRAL_API_KEY", "m-key").has_value());
  EXPECT_EQ(fake.label({schema_name, variable_attribute, "MISTRAL_API_KEY"}), "Pellum key MISTRAL_API_KEY");
  EXPECT_EQ(read_stored_key("MISTRAL_API_KEY").value(), "m-key");
  fake.set_fault(platform::secret_service::SecretFault::Corrupt);
  EXPECT_EQ(read_stored_key("MISTRAL_API_KEY").error().code(), "summary.key_corrupt");
}

TEST(KeyItems, NamedByServiceAndAccountOnTheKeyring) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  EXPECT_EQ(read_item("Pellum Sharing", "abc").value(), std::nullopt);
  ASSERT_TRUE(store_item("Pellum Sharing", "abc", R"({"token":"t","share_id":null})").has_value());
  ASSERT_TRUE(store_item("Pellum Sharing", "abd", "other").has_value());
  ASSERT_TRUE(store_key("ABC", "a variable's key").has_value());
  EXPECT_EQ(read_item("Pellum Sharing", "abc").value(), R"({"token":"t","share_id":null})");
  EXPECT_EQ(read_item("Pellum Sharing", "abd").value(), "other");
  EXPECT_EQ(read_item("Pellum Cloud Session", "abc").value(), std::nullopt);
  ASSERT_TRUE(clear_item("Pellum Sharing", "abc").has_value());
  EXPECT_EQ(read_item("Pellum Sharing", "abc").value(), std::nullopt);
  EXPECT_EQ(read_item("Pellum Sharing", "abd").value(), "other");
  EXPECT_EQ(read_stored_key("ABC").value(), "a variable's key");

  bus.lock_keyring();
  EXPECT_EQ(read_item("Pellum Sharing", "abd").error().fault, KeyFault::Denied);
  EXPECT_EQ(store_item("Pellum Sharing", "abd", "x").error().fault, KeyFault::Denied);
  EXPECT_EQ(clear_item("Pellum Sharing", "abd").error().fault, KeyFault::Denied);
}

TEST(KeyItems, NamesAndValuesRefusedBeforeTheKeyring) {
  platform::secret_service::FakeSecretStore fake;
  const ScopedSecretStore scoped(fake);
  EXPECT_EQ(item_value("Pellum Sharing", "a#b"), "Pellum Sharing#a#b");
  for (auto [service, account] : {std::pair{"", "a"}, std::pair{"S", ""}, std::pair{"S#x", "a"},
                                  std::pair{"S", "\xff"}}) {
    EXPECT_FALSE(item_value(service, account)) << service << " " << account;
    EXPECT_EQ(store_item(service, account, "v").error().fault, KeyFault::Invalid);
    EXPECT_EQ(read_item(service, account).error().fault, KeyFault::Invalid);
  }
  EXPECT_EQ(store_item("S", "a", "").error().fault, KeyFault::Invalid);
  EXPECT_EQ(fake.calls(), 0);

  // A development build's items stand apart; the account is never prefixed.
  set_service_prefix("Pellum Dev: ");
  EXPECT_EQ(item_value("Pellum Sharing", "abc"), "Pellum Dev: Pellum Sharing#abc");
  ASSERT_TRUE(store_item("Pellum Sharing", "abc", "dev").has_value());
  ASSERT_TRUE(store_key("MISTRAL_API_KEY", "dev-key").has_value());
  EXPECT_EQ(read_stored_key("MISTRAL_API_KEY").value(), "dev-key");
  set_service_prefix("");
  EXPECT_EQ(read_item("Pellum Sharing", "abc").value(), std::nullopt);
  EXPECT_EQ(read_stored_key("MISTRAL_API_KEY").value(), std::nullopt) << "a variable's key stands apart too";
}

}  // namespace keys_test
}  // namespace orvane::keys
