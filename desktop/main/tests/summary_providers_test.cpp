// The cloud summary providers' keys over the in-process keyring, and once over a real
// gnome-keyring: where a key is looked for and in which order, the four read failures
// and the cache that keeps a refusing keyring from being asked again, saving and
// removing, the settings' key maps, and that no key reaches a child's environment.
#include "orvane/desktop_main/summary_providers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

#include "orvane/config/config.hpp"
#include "orvane/desktop_main/secret_store.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"

extern char** environ;

namespace orvane::desktop_main::summary_providers {
namespace {

using platform::secret_service::FakeSecretStore;
using platform::secret_service::SecretFault;
using test_support::ScopedEnv;
using Kind = ProviderKeyLookup::Kind;

constexpr const char* providers[] = {"openai", "anthropic", "openrouter"};

void forget_everything() {
  for (const char* provider : providers) {
    forget_key_failure(provider);
    summarize::clear_stored_key(summarize::provider_key_slot(provider)->variable);
  }
}

// A stored item as another program may have written it, past the library's checks.
void put_raw(FakeSecretStore& keyring, std::string_view variable, std::string_view text) {
  ASSERT_TRUE(keyring.store({keys::schema_name, keys::variable_attribute, variable}, "raw", text));
}

struct SummaryKeys : ::testing::Test {
  void SetUp() override { forget_everything(); }
  void TearDown() override { forget_everything(); }
  FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
  ScopedEnv openai{"PELLUM_OPENAI_API_KEY", std::nullopt};
  ScopedEnv openai_engine{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv anthropic{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv openrouter{"PELLUM_OPENROUTER_API_KEY", std::nullopt};
};

TEST_F(SummaryKeys, WhereAKeyIsFound) {
  struct Case {
    const char* name;
    std::optional<std::string> launch;
    std::optional<std::string> stored;
    Kind kind;
    std::string key;
  };
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, Kind::NotConfigured, ""},
      {"only the keyring", std::nullopt, "sk-stored", Kind::Found, "sk-stored"},
      {"the launch variable wins", "sk-launch", "sk-stored", Kind::Found, "sk-launch"},
      {"spaces only are no variable", "   ", "sk-stored", Kind::Found, "sk-stored"},
      {"a variable is taken as set", " sk-spaced ", std::nullopt, Kind::Found, " sk-spaced "},
      {"a trailing CR LF is not the key", std::nullopt, "sk-line\r\n", Kind::Found, "sk-line"},
      {"inner white space stays", std::nullopt, " sk in\r", Kind::Found, " sk in"},
      {"a line feed alone is no key", std::nullopt, "\n", Kind::NotConfigured, ""},
  };
  for (const Case& c : cases) {
    forget_everything();
    (void)keyring.clear({keys::schema_name, keys::variable_attribute, "PELLUM_OPENAI_API_KEY"});
    const ScopedEnv launch("PELLUM_OPENAI_API_KEY", c.launch);
    if (c.stored) put_raw(keyring, "PELLUM_OPENAI_API_KEY", *c.stored);
    const ProviderKeyLookup found = resolve_provider_key("openai");
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(found.key, c.key) << c.name;
    EXPECT_EQ(std::getenv("PELLUM_OPENAI_API_KEY") == nullptr, !c.launch) << c.name << ": the environment untouched";
  }
  EXPECT_EQ(resolve_provider_key("OpenAI").kind, Kind::Failed);
  EXPECT_EQ(resolve_provider_key("OpenAI").failure, KeyFailure::Unavailable);
  EXPECT_EQ(provider_api_key("mistral").error().text(), "Unknown cloud summary provider.");
}

TEST_F(SummaryKeys, FourFailuresTheirCodesAndTheCacheUntilRetry) {
  struct Case {
    std::optional<SecretFault> fault;
    std::optional<std::string> stored;
    KeyFailure failure;
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {SecretFault::Denied, std::nullopt, KeyFailure::Denied,
       "Pellum wasn’t allowed to read this key from the system keyring.", "summary.key_denied"},
      {SecretFault::Unavailable, std::nullopt, KeyFailure::Unavailable,
       "The system keyring is unavailable right now. Try again.", "summary.key_unavailable"},
      {SecretFault::Corrupt, std::nullopt, KeyFailure::Corrupt,
       "Pellum couldn’t read the saved key’s data. Replace the saved key.", "summary.key_corrupt"},
      {std::nullopt, std::string("sk\0nul", 6), KeyFailure::Corrupt,
       "Pellum couldn’t read the saved key’s data. Replace the saved key.", "summary.key_corrupt"},
      {std::nullopt, "sk\tinner", KeyFailure::Corrupt,
       "Pellum couldn’t read the saved key’s data. Replace the saved key.", "summary.key_corrupt"},
  };
  for (const Case& c : cases) {
    forget_everything();
    keyring.set_fault(std::nullopt);
    if (c.stored) put_raw(keyring, "ANTHROPIC_API_KEY", *c.stored);
    keyring.set_fault(c.fault);
    EXPECT_EQ(provider_api_key("anthropic").error().text(), c.message);
    const int asked = keyring.calls();
    EXPECT_EQ(resolve_provider_key("anthropic").failure, c.failure);
    EXPECT_EQ(keyring.calls(), asked) << c.message << ": the failure is remembered";
    EXPECT_EQ(cached_key_failure("anthropic"), c.failure);
    const ProviderKeyMaps maps = provider_key_maps();
    EXPECT_EQ(maps.key_set["anthropic"], false);
    EXPECT_EQ(maps.key_error["anthropic"], c.message);
    EXPECT_EQ(maps.key_error_code["anthropic"], c.code);

    keyring.set_fault(std::nullopt);
    (void)keyring.clear({keys::schema_name, keys::variable_attribute, "ANTHROPIC_API_KEY"});
    put_raw(keyring, "ANTHROPIC_API_KEY", "sk-ant-good");
    const int before_retry = keyring.calls();
    EXPECT_EQ(resolve_provider_key("anthropic").kind, Kind::Failed) << "until retry";
    EXPECT_EQ(keyring.calls(), before_retry);
    forget_key_failure("anthropic");
    EXPECT_EQ(provider_api_key("anthropic").value(), "sk-ant-good");
    EXPECT_EQ(keyring.calls(), before_retry + 1);
  }
  EXPECT_EQ(key_failure_message(KeyFailure::Missing), "No saved key was found in the system keyring.");
  EXPECT_EQ(key_failure_code(KeyFailure::Missing), "summary.key_missing");
}

TEST_F(SummaryKeys, AMissingKeyIsNotRememberedAndALaunchVariableHidesAFailure) {
  EXPECT_EQ(resolve_provider_key("openrouter").kind, Kind::NotConfigured);
  EXPECT_FALSE(cached_key_failure("openrouter"));
  put_raw(keyring, "PELLUM_OPENROUTER_API_KEY", "sk-or-later");
  EXPECT_EQ(provider_api_key("openrouter").value(), "sk-or-later");
  EXPECT_EQ(summarize::stored_key("PELLUM_OPENROUTER_API_KEY"), "sk-or-later") << "kept in memory";

  forget_everything();
  keyring.set_fault(SecretFault::Denied);
  EXPECT_EQ(resolve_provider_key("openrouter").kind, Kind::Failed);
  const ScopedEnv launch("PELLUM_OPENROUTER_API_KEY", "sk-or-launch");
  EXPECT_FALSE(cached_key_failure("openrouter"));
  EXPECT_EQ(provider_api_key("openrouter").value(), "sk-or-launch");
}

TEST_F(SummaryKeys, SavingChecksTheKeyAndForgetsTheFailure) {
  struct Case {
    std::string key;
    bool saved;
  };
  const Case cases[] = {
      {"", false},
      {" \n ", false},
      {std::string(8192, 'k'), true},
      {" " + std::string(8192, 'k') + "\n", true},
      {std::string(8193, 'k'), false},
      {"sk\tinner", false},
      {std::string("sk\0nul", 6), false},
      {"sk\x7f", false},
      {"sk\xc2\x85next", false},  // U+0085, a C1 control
      {"sk\xff", false},
      {"  sk-good\r\n", true},
  };
  for (const Case& c : cases) {
    const auto saved = save_provider_key("openrouter", c.key);
    EXPECT_EQ(saved.has_value(), c.saved) << c.key.size() << " bytes";
    if (!c.saved) {
      EXPECT_EQ(saved.error().text(), "Paste a valid API key.");
    }
  }
  EXPECT_EQ(keys::read_stored_key("PELLUM_OPENROUTER_API_KEY").value(), "sk-good");
  EXPECT_EQ(summarize::stored_key("PELLUM_OPENROUTER_API_KEY"), "sk-good");
  EXPECT_EQ(save_provider_key("OpenRouter", "sk").error().text(), "Unknown cloud summary provider.");

  summarize::clear_stored_key("PELLUM_OPENROUTER_API_KEY");
  keyring.set_fault(SecretFault::Denied);
  EXPECT_EQ(resolve_provider_key("openrouter").kind, Kind::Failed);
  EXPECT_EQ(save_provider_key("openrouter", "sk-new").error().text(),
            "Could not save the provider API key to the system keyring.");
  EXPECT_EQ(cached_key_failure("openrouter"), KeyFailure::Denied) << "a failed save changes nothing";
  keyring.set_fault(std::nullopt);
  ASSERT_TRUE(save_provider_key("openrouter", "sk-new"));
  EXPECT_FALSE(cached_key_failure("openrouter"));
  EXPECT_EQ(provider_api_key("openrouter").value(), "sk-new");
}

TEST_F(SummaryKeys, DeletingRemovesTheKeyButNotALaunchVariable) {
  ASSERT_TRUE(delete_provider_key("anthropic")) << "never stored";
  ASSERT_TRUE(save_provider_key("anthropic", "sk-ant"));
  ASSERT_TRUE(delete_provider_key("anthropic"));
  EXPECT_EQ(keys::read_stored_key("ANTHROPIC_API_KEY").value(), std::nullopt);
  EXPECT_EQ(resolve_provider_key("anthropic").kind, Kind::NotConfigured);

  ASSERT_TRUE(save_provider_key("anthropic", "sk-ant"));
  keyring.set_fault(SecretFault::Denied);
  EXPECT_EQ(delete_provider_key("anthropic").error().text(), "Pellum couldn’t remove this key from your system keyring.");
  EXPECT_EQ(summarize::stored_key("ANTHROPIC_API_KEY"), "sk-ant") << "a failed removal changes nothing";
  keyring.set_fault(std::nullopt);

  const ScopedEnv launch("ANTHROPIC_API_KEY", "sk-ant-launch");
  ASSERT_TRUE(delete_provider_key("anthropic"));
  EXPECT_STREQ(std::getenv("ANTHROPIC_API_KEY"), "sk-ant-launch");
  EXPECT_EQ(provider_api_key("anthropic").value(), "sk-ant-launch");
}

TEST_F(SummaryKeys, KeyMapsWithNoKeyAnywhere) {
  ASSERT_TRUE(save_provider_key("openai", "sk-openai"));
  const ProviderKeyMaps maps = provider_key_maps();
  EXPECT_EQ(maps.key_set.dump(), R"({"openai":true,"openrouter":false,"anthropic":false})");
  EXPECT_EQ(maps.key_error.dump(), "{}");
  EXPECT_EQ(maps.key_error_code.dump(), "{}");
}

// The settings keep OpenAI's key under the variable the polish reads; the summarizer's
// OpenAI engine asks for another name and must find the same key.
TEST_F(SummaryKeys, AnOpenAIKeySavedInSettingsReachesTheSummarizerAndThePolish) {
  ASSERT_TRUE(save_provider_key("openai", "sk-settings"));
  EXPECT_EQ(summarize::read_key("PELLUM_OPENAI_API_KEY"), "sk-settings");
  EXPECT_EQ(summarize::read_key("OPENAI_API_KEY"), "sk-settings");
  summarize::clear_stored_key("PELLUM_OPENAI_API_KEY");
  EXPECT_EQ(summarize::read_key("OPENAI_API_KEY"), "sk-settings") << "from the keyring too";
  const ScopedEnv launch("OPENAI_API_KEY", "sk-engine-launch");
  EXPECT_EQ(summarize::read_key("OPENAI_API_KEY"), "sk-engine-launch") << "the engine's own variable wins";
  EXPECT_EQ(summarize::read_key("PELLUM_OPENAI_API_KEY"), "sk-settings");
}

TEST_F(SummaryKeys, VoiceKeyVariableNames) {
  struct Case {
    std::string voice;
    std::string compatible;
    std::string expected;
  };
  const std::string not_usable =
      "[voice_live] api_key_env is not a usable environment variable name: {}. Use letters, digits and "
      "underscores, not starting with a digit.";
  const auto summary_key = [](std::string name) {
    return "[voice_live] api_key_env must not be " + name +
           ", which holds the summarization key. Use a different variable name, or leave it blank for GEMINI_API_KEY.";
  };
  const Case cases[] = {
      {"", "", "GEMINI_API_KEY"},
      {"  ", "", "GEMINI_API_KEY"},
      {" MY_voice_2 ", "", "MY_voice_2"},
      {"ANTHROPIC_API_KEY", "", summary_key("ANTHROPIC_API_KEY")},
      {"PELLUM_OPENAI_API_KEY", "", summary_key("PELLUM_OPENAI_API_KEY")},
      {"OPENAI_API_KEY", "", summary_key("OPENAI_API_KEY")},
      {"ORVANE_OPENAI_COMPATIBLE_API_KEY", "", summary_key("ORVANE_OPENAI_COMPATIBLE_API_KEY")},
      {"MY_KEY", " MY_KEY ", summary_key("MY_KEY")},
      {"2KEY", "", fmt::format(fmt::runtime(not_usable), "2KEY")},
      {"MY-KEY", "", fmt::format(fmt::runtime(not_usable), "MY-KEY")},
  };
  for (const Case& c : cases) {
    config::Config config;
    config.voice_live.api_key_env = c.voice;
    config.summarization.openai_compatible_api_key_env = c.compatible;
    const auto name = validate_key_env_var(config);
    EXPECT_EQ(name ? *name : name.error().text(), c.expected) << c.voice;
  }
}

// The child's environment as the kernel holds it.
std::string child_environment() {
  pid_t pid = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  if (posix_spawn(&pid, sleep_path, nullptr, nullptr, argv, environ) != 0) return "spawn failed";
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST_F(SummaryKeys, NoKeyReachesAChildsEnvironment) {
  ASSERT_TRUE(save_provider_key("anthropic", "sk-ant-secret-1"));
  ASSERT_TRUE(secret_store::store_voice_key("GEMINI_API_KEY", "sk-voice-secret-2"));
  put_raw(keyring, "PELLUM_OPENROUTER_API_KEY", "sk-or-secret-3");
  config::Config config;
  config.summarization.engine = "openai-compatible";
  config.summarization.openai_compatible_base_url = "https://openrouter.ai/api/v1";
  summarize::clear_stored_key("ANTHROPIC_API_KEY");
  secret_store::load_provider_keys(config);
  EXPECT_EQ(summarize::stored_key("PELLUM_OPENROUTER_API_KEY"), "sk-or-secret-3");
  EXPECT_EQ(summarize::stored_key("GEMINI_API_KEY"), "sk-voice-secret-2");
  const std::string environment = child_environment();
  ASSERT_NE(environment, "spawn failed");
  for (const char* secret : {"sk-ant-secret-1", "sk-voice-secret-2", "sk-or-secret-3"})
    EXPECT_EQ(environment.find(secret), std::string::npos) << secret;
  ASSERT_TRUE(secret_store::clear_voice_key("GEMINI_API_KEY"));
}

// The real keyring: gnome-keyring on a private session bus, unlocked, then locked, then
// none at all.
TEST(SummaryKeysOnTheSystemKeyring, SaveReadRefuseAndUnavailable) {
  forget_everything();
  const ScopedEnv anthropic("ANTHROPIC_API_KEY", std::nullopt);
  {
    test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
    ASSERT_TRUE(save_provider_key("anthropic", " sk-ant-real\n"));
    summarize::clear_stored_key("ANTHROPIC_API_KEY");
    EXPECT_EQ(provider_api_key("anthropic").value(), "sk-ant-real");
    summarize::clear_stored_key("ANTHROPIC_API_KEY");
    bus.lock_keyring();
    EXPECT_EQ(resolve_provider_key("anthropic").failure, KeyFailure::Denied);
    EXPECT_EQ(cached_key_failure("anthropic"), KeyFailure::Denied);
  }
  forget_everything();
  test_support::DbusSession none;
  EXPECT_EQ(resolve_provider_key("anthropic").failure, KeyFailure::Unavailable);
  EXPECT_EQ(save_provider_key("anthropic", "sk").error().text(), "Could not save the provider API key to the system keyring.");
  forget_everything();
}

}  // namespace
}  // namespace orvane::desktop_main::summary_providers
