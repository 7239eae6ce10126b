// Provider keys from the variable, else from the real keyring (gnome-keyring on a private
// session bus), cleaned for a header.
#include "orvane/summarize/provider_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "orvane/config/key_variables.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform/secret_service.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::summarize {
namespace provider_keys_test {

using test_support::DbusSession;
using test_support::ScopedEnv;

TEST(ProviderKeys, TheVariableWinsElseTheStoredKeyIsRead) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  ASSERT_TRUE(keys::store_key("PELLUM_OPENROUTER_API_KEY", "sk-or-stored").has_value());
  {
    const ScopedEnv unset("PELLUM_OPENROUTER_API_KEY", std::nullopt);
    EXPECT_EQ(read_key("PELLUM_OPENROUTER_API_KEY"), "sk-or-stored");
  }
  {
    const ScopedEnv set("PELLUM_OPENROUTER_API_KEY", "sk-or-from-env\n");
    EXPECT_EQ(read_key("PELLUM_OPENROUTER_API_KEY"), "sk-or-from-env\n");
    EXPECT_EQ(clean_key(read_key("PELLUM_OPENROUTER_API_KEY")).key, "sk-or-from-env");
  }
  ASSERT_TRUE(keys::clear_key("PELLUM_OPENROUTER_API_KEY").has_value());
  const ScopedEnv unset("PELLUM_OPENROUTER_API_KEY", std::nullopt);
  EXPECT_EQ(read_key("PELLUM_OPENROUTER_API_KEY"), std::nullopt);
  EXPECT_EQ(clean_key(read_key("PELLUM_OPENROUTER_API_KEY")).problem, KeyProblem::Missing);
}

TEST(ProviderKeys, AKeyAnotherToolStoredWithALineFeedIsTrimmed) {
  DbusSession bus(DbusSession::Keyring::Unlocked);
  const ScopedEnv unset("ANTHROPIC_API_KEY", std::nullopt);
  ASSERT_TRUE(platform::secret_service::system_secret_store()
                  .store({keys::schema_name, keys::variable_attribute, "ANTHROPIC_API_KEY"}, "pasted", "sk-ant-1\n")
                  .has_value());
  EXPECT_EQ(read_key("ANTHROPIC_API_KEY"), "sk-ant-1\n");
  EXPECT_EQ(clean_key(read_key("ANTHROPIC_API_KEY")).key, "sk-ant-1");
}

// One slot table: the key the settings keep for OpenAI is also the OpenAI engine's.
TEST(ProviderKeys, TheOpenAIEnginesVariableFindsTheSettingsKey) {
  const ScopedEnv engine("OPENAI_API_KEY", std::nullopt);
  const ScopedEnv settings("PELLUM_OPENAI_API_KEY", std::nullopt);
  set_stored_key("PELLUM_OPENAI_API_KEY", "sk-settings");
  EXPECT_EQ(read_key("OPENAI_API_KEY", std::chrono::milliseconds(200)), "sk-settings");
  EXPECT_EQ(provider_key_slot("openai")->variable, "PELLUM_OPENAI_API_KEY");
  EXPECT_EQ(provider_key_slot("OpenAI"), nullptr);
  clear_stored_key("PELLUM_OPENAI_API_KEY");
  set_stored_key("OPENAI_API_KEY", "sk-engine");
  EXPECT_EQ(read_key("PELLUM_OPENAI_API_KEY", std::chrono::milliseconds(200)), std::nullopt) << "one way only";
  clear_stored_key("OPENAI_API_KEY");
}

TEST(ProviderKeys, NoKeyringMeansNoStoredKey) {
  DbusSession bus;
  const ScopedEnv unset("ANTHROPIC_API_KEY", std::nullopt);
  EXPECT_EQ(read_key("ANTHROPIC_API_KEY"), std::nullopt);
  const auto stored = keys::store_key("ANTHROPIC_API_KEY", "sk-ant");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().message("Anthropic"),
            "Your keyring is unavailable right now. Try reading your Anthropic key again in Summary settings.");
}

// The keys the summaries and the dictation polish ask for are ones the settings declare,
// so no child is started with one of them.
TEST(ProviderKeys, EverySlotIsADeclaredKeyVariable) {
  std::vector<std::string_view> declared;
  for (const config::ProviderKeyVariable& row : config::provider_key_variables()) declared.push_back(row.variable);
  for (const ProviderKeySlot& slot : provider_key_slots())
    for (std::string_view name : {slot.variable, slot.also_read_as}) {
      if (!name.empty()) {
        EXPECT_NE(std::ranges::find(declared, name), declared.end()) << name;
      }
    }
}

}  // namespace provider_keys_test
}  // namespace orvane::summarize
