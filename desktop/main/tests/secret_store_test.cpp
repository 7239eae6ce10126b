// The keyring identity and key status: the prefix each build and validation profile
// gets, keys read from the keyring kept in memory and never put into the environment,
// and the status the settings screens show.
#include "orvane/desktop_main/secret_store.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvane/config/config.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform/secret_service.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::secret_store {
namespace {

using orvane::test_support::ScopedEnv;
using platform::secret_service::FakeSecretStore;

TEST(KeychainIdentity, PrefixForEachBuildAndValidationProfile) {
  struct Case {
    std::string identifier;
    std::optional<std::string> profile;
    std::expected<std::string, std::string> prefix;
  };
  const std::string hex32 = "0123456789ABCDEF0123456789abcdef";
  const std::string not_hex = "Refusal: validation profile must be 32 hexadecimal characters";
  const std::vector<Case> cases = {
      {"com.pellum.desktop", std::nullopt, ""},
      {"com.pellum.desktop", "anything at all", ""},
      {"com.pellum.desktop.dev", std::nullopt, "Pellum Dev: "},
      {"com.pellum.desktop.dev", hex32, "Pellum QA 0123456789abcdef0123456789abcdef: "},
      {"com.pellum.desktop.dev", hex32.substr(1), std::unexpected(not_hex)},
      {"com.pellum.desktop.dev", hex32 + "0", std::unexpected(not_hex)},
      {"com.pellum.desktop.dev", hex32.substr(1) + "g", std::unexpected(not_hex)},
      {"com.pellum.desktop.dev", hex32.substr(2) + "\xc3\xa9", std::unexpected(not_hex)},
      {"com.pellum.desktop.dev", hex32.substr(1) + "\xff",
       std::unexpected("Refusal: validation profile must be ASCII")},
  };
  for (const Case& c : cases) {
    const ScopedEnv profile("PELLUM_VALIDATION_PROFILE", c.profile);
    const auto prefix = identity_prefix(c.identifier);
    if (c.prefix) {
      ASSERT_TRUE(prefix) << c.identifier << " " << c.profile.value_or("unset");
      EXPECT_EQ(*prefix, *c.prefix);
    } else {
      ASSERT_FALSE(prefix) << c.identifier << " " << c.profile.value_or("unset");
      EXPECT_EQ("Refusal: " + prefix.error().text(), c.prefix.error());
    }
  }
}

// In a child: the prefix stays fixed for the rest of a process.
TEST(KeychainIdentity, FixedOnceAndPrefixesEveryServiceName) {
  EXPECT_EXIT(
      {
        const ScopedEnv profile("PELLUM_VALIDATION_PROFILE", std::nullopt);
        FakeSecretStore keyring;
        const keys::ScopedSecretStore scoped(keyring);
        if (scoped_service("Pellum Sharing") != "Pellum Sharing") std::exit(2);
        if (!configure_keychain_identity("com.pellum.desktop.dev")) std::exit(3);
        if (keychain_prefix() != "Pellum Dev: ") std::exit(4);
        if (!keys::store_item("Pellum Sharing", "abc", "held")) std::exit(5);
        if (!keyring.lookup({keys::item_schema, keys::item_attribute, "Pellum Dev: Pellum Sharing#abc"}, {}).value())
          std::exit(6);
        if (read_keychain_secret("Pellum Sharing", "abc").value() != "held") std::exit(7);
        (void)configure_keychain_identity("com.pellum.desktop");
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "keychain identity is configured once");
}

class VoiceKey : public ::testing::Test {
 protected:
  void SetUp() override { summarize::clear_stored_key("GEMINI_API_KEY"); }
  void TearDown() override { summarize::clear_stored_key("GEMINI_API_KEY"); }
  void store_item(std::string_view secret) { ASSERT_TRUE(keys::store_item(voice_service, item_account, secret)); }
  FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
};

TEST_F(VoiceKey, AStoredKeyIsKeptInMemoryAndNeverEntersTheEnvironment) {
  const ScopedEnv unset("GEMINI_API_KEY", std::nullopt);
  store_item("sk-voice");
  const auto status = bootstrap_voice_key("GEMINI_API_KEY");
  EXPECT_EQ(std::getenv("GEMINI_API_KEY"), nullptr);
  EXPECT_EQ(summarize::stored_key("GEMINI_API_KEY"), "sk-voice");
  EXPECT_EQ(summarize::read_key("GEMINI_API_KEY"), "sk-voice");
  EXPECT_EQ(key_status_json(status).dump(),
            R"({"supported":true,"keySet":true,"storedKeySet":true,"storageLabel":"system keyring",)"
            R"("envVar":"GEMINI_API_KEY","message":"Key saved in system keyring."})");
}

TEST_F(VoiceKey, TheEnvironmentsKeyWinsAndIsNotReplaced) {
  const ScopedEnv set("GEMINI_API_KEY", "sk-user");
  const auto status = bootstrap_voice_key("GEMINI_API_KEY");
  EXPECT_FALSE(summarize::stored_key("GEMINI_API_KEY"));
  EXPECT_TRUE(status.key_set);
  EXPECT_FALSE(status.stored_key_set);
  EXPECT_EQ(status.message, "Using GEMINI_API_KEY from this app environment.");
}

TEST_F(VoiceKey, NeitherKeyNorItemAndAnUnreadableKeyringImportNothing) {
  const ScopedEnv unset("GEMINI_API_KEY", std::nullopt);
  auto status = bootstrap_voice_key("GEMINI_API_KEY");
  EXPECT_FALSE(status.key_set);
  EXPECT_FALSE(status.stored_key_set);
  EXPECT_EQ(status.message, "Paste a key once. Pellum stores it in system keyring.");

  store_item("sk-voice");
  keyring.set_fault(platform::secret_service::SecretFault::Denied);
  status = bootstrap_voice_key("GEMINI_API_KEY");
  EXPECT_FALSE(status.key_set);
  EXPECT_FALSE(summarize::stored_key("GEMINI_API_KEY"));
}

TEST(ProviderKeys, CloudProvidersInUseInOrderWithoutDuplicates) {
  config::Config config;
  EXPECT_TRUE(cloud_providers_in_use(config).empty());
  config.summarization.engine = "claude";
  config.dictation.polish.provider = "openrouter";
  EXPECT_EQ(cloud_providers_in_use(config), (std::vector<std::string>{"anthropic", "openrouter"}));
  config.dictation.polish.provider = "anthropic";
  EXPECT_EQ(cloud_providers_in_use(config), (std::vector<std::string>{"anthropic"}));
  config.summarization.engine = "ollama";
  config.dictation.polish.provider = "openai";
  EXPECT_EQ(cloud_providers_in_use(config), (std::vector<std::string>{"openai"}));
  config.dictation.polish.provider = "OpenAI";
  EXPECT_TRUE(cloud_providers_in_use(config).empty()) << "only the exact ids";
}

TEST(ProviderKeys, StartUpLoadsUsedProvidersKeysIntoMemoryOnly) {
  const ScopedEnv anthropic("ANTHROPIC_API_KEY", std::nullopt);
  const ScopedEnv compatible("ORVANE_OPENAI_COMPATIBLE_API_KEY", std::nullopt);
  const ScopedEnv openai("PELLUM_OPENAI_API_KEY", std::nullopt);
  FakeSecretStore keyring;
  const keys::ScopedSecretStore scoped(keyring);
  // A keyring failure another test left in the process's cache would answer first.
  for (const summarize::ProviderKeySlot& slot : summarize::provider_key_slots())
    summary_providers::forget_key_failure(slot.provider);
  for (auto [variable, secret] :
       {std::pair{"ANTHROPIC_API_KEY", "sk-ant"}, std::pair{"ORVANE_OPENAI_COMPATIBLE_API_KEY", "sk-compat"},
        std::pair{"PELLUM_OPENAI_API_KEY", "sk-openai"}})
    ASSERT_TRUE(keys::store_key(variable, secret));
  config::Config config;
  config.summarization.engine = "claude";
  load_provider_keys(config);
  EXPECT_EQ(summarize::stored_key("ANTHROPIC_API_KEY"), "sk-ant");
  EXPECT_EQ(summarize::stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY"), "sk-compat");
  EXPECT_FALSE(summarize::stored_key("PELLUM_OPENAI_API_KEY")) << "a provider the settings do not use";
  summarize::clear_stored_key("ANTHROPIC_API_KEY");
  summarize::clear_stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY");
  for (const char* name : {"ANTHROPIC_API_KEY", "ORVANE_OPENAI_COMPATIBLE_API_KEY"})
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  EXPECT_EQ(provider_key_status_json()["message"], "Key saved in system keyring.");
}

// The real keyring: gnome-keyring on a private session bus. A key stored through the key
// library (where the command-line program reads it) is the key the desktop reads.
TEST(SystemKeyring, TheKeyPellumStoredIsTheKeyTheDesktopReads) {
  orvane::test_support::DbusSession bus(orvane::test_support::DbusSession::Keyring::Unlocked);
  const ScopedEnv voice("GEMINI_API_KEY", std::nullopt);
  const ScopedEnv compatible("ORVANE_OPENAI_COMPATIBLE_API_KEY", std::nullopt);
  summarize::clear_stored_key("GEMINI_API_KEY");
  summarize::clear_stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY");
  ASSERT_TRUE(keys::store_item(voice_service, item_account, "sk-from-pellum"));
  ASSERT_TRUE(keys::store_key("ORVANE_OPENAI_COMPATIBLE_API_KEY", "sk-compat-from-pellum"));
  load_provider_keys(config::Config{});
  EXPECT_EQ(summarize::stored_key("GEMINI_API_KEY"), "sk-from-pellum");
  EXPECT_EQ(summarize::stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY"), "sk-compat-from-pellum");
  EXPECT_EQ(provider_key_status_json()["storedKeySet"], true);
  EXPECT_EQ(std::getenv("GEMINI_API_KEY"), nullptr);
  summarize::clear_stored_key("GEMINI_API_KEY");
  summarize::clear_stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY");
}

}  // namespace
}  // namespace orvane::desktop_main::secret_store
