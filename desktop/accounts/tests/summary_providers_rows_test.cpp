// The summary and polish settings' commands, the OpenAI-compatible key's and the voice
// key's, over the in-process keyring and a loopback server standing in for the
// providers: what each writes to the settings file, what it refuses, and that a settings
// file that cannot be read is left byte for byte.
#include "orvane/desktop_main/summary_providers_rows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/provider_key_rows.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_dispatch/table.hpp"
#include "orvane/desktop_main/secret_store.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/summarize/provider_keys.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_accounts::summary_providers {
namespace {

namespace dd = desktop_dispatch;

// The program's settings file, wherever the test's environment points it.
const desktop_state::Settings& program_settings() {
  static const auto program = desktop_state::Settings::program();
  return *program;
}

using platform::secret_service::FakeSecretStore;
using test_support::LoopbackServer;
using test_support::ScopedEnv;

std::filesystem::path settings() { return config::Config::config_path(); }

void write_settings(std::string_view text) {
  std::filesystem::create_directories(settings().parent_path());
  std::ofstream(settings(), std::ios::binary | std::ios::trunc) << text;
}

std::string settings_text() {
  std::ifstream in(settings(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

config::Config loaded() { return config::Config::load_strict_from(settings()).value(); }

constexpr std::string_view malformed = "[summarization\nengine = \"claude\"\n";

void forget_keys() {
  for (const auto& slot : summarize::provider_key_slots()) {
    desktop_main::summary_providers::forget_key_failure(slot.provider);
    summarize::clear_stored_key(slot.variable);
  }
  summarize::clear_stored_key(desktop_main::secret_store::openai_compatible_variable);
}

// The key rows as the settings page calls them, every command granted to its window.
struct KeyCommands {
  static dd::Grants all_granted() {
    std::string names;
    for (const auto& entry : dd::command_table())
      names += (names.empty() ? "\"" : ",\"") + std::string(entry.name) + "\"";
    return *dd::Grants::parse(R"({"main":{"pages":["pellum.html"],"commands":[)" + names + "]}}");
  }
  KeyCommands() { provider_keys::bind_provider_key_rows(rows, desktop_state::Settings::program()); }
  dd::Rows rows;
  dd::Grants grants = all_granted();
  dd::Managed managed;
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
};

struct SummarySettings : ::testing::Test {
  void SetUp() override {
    std::filesystem::remove(settings());
    forget_keys();
    server.server().Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      key_seen = req.get_header_value("Authorization");
      res.status = status;
      res.set_content(R"({"data":[{"id":"gpt-4.1-mini"},{"id":"gpt-4o"}]})", "application/json");
    });
    server.start();
  }
  void TearDown() override {
    server.stop();
    forget_keys();
    std::filesystem::remove(settings());
  }
  FakeSecretStore keyring;
  keys::ScopedSecretStore scoped{keyring};
  LoopbackServer server;
  std::atomic<int> requests{0};
  std::atomic<int> status{200};
  std::string key_seen;
  ScopedEnv openai_base{"ORVANE_OPENAI_API_BASE", std::nullopt};
  ScopedEnv openai{"PELLUM_OPENAI_API_KEY", std::nullopt};
  ScopedEnv openai_engine{"OPENAI_API_KEY", std::nullopt};
  ScopedEnv anthropic{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv openrouter{"PELLUM_OPENROUTER_API_KEY", std::nullopt};
  ScopedEnv compatible{"ORVANE_OPENAI_COMPATIBLE_API_KEY", std::nullopt};
  ScopedEnv voice{"GEMINI_API_KEY", std::nullopt};
};

TEST(SummaryProviderId, FromTheEngineAndTheAddress) {
  struct Case {
    std::string engine;
    std::string base_url;
    std::string id;
  };
  const Case cases[] = {
      {"openai-compatible", "https://api.openai.com/v1", "openai"},
      {"openai_compatible", "https://openrouter.ai/api/v1//", "openrouter"},
      {"openai-compatible", "https://API.openai.com/v1", "legacy"},
      {"openai-compatible", "///", "legacy"},
      {"openai-compatible", "http://localhost:11434/v1", "legacy"},
      {"ollama", "", "ollama"},
      {"claude", "", "anthropic"},
      {"none", "", "none"},
      {"openai", "https://api.openai.com/v1", "legacy"},
      {"mistral", "", "legacy"},
  };
  for (const Case& c : cases) {
    config::SummarizationConfig s;
    s.engine = c.engine;
    s.openai_compatible_base_url = c.base_url;
    EXPECT_EQ(desktop_main::summary_providers::summary_provider_id(s), c.id) << c.engine << " " << c.base_url;
  }
  config::Config config;
  config.summarization.engine = "claude";
  config.dictation.polish.provider = "anthropic";
  EXPECT_EQ(desktop_main::summary_providers::cloud_key_providers_in_use(config),
            (std::vector<std::string>{"anthropic"}));
}

TEST_F(SummarySettings, ConnectChecksTheKeyOnceAndNeverSelects) {
  const ScopedEnv base("ORVANE_OPENAI_API_BASE", server.url());
  struct Case {
    int status;
    std::string key;
    std::string error;
    std::optional<bool> verified;
  };
  const Case cases[] = {
      {200, "   ", "Paste an API key to connect.", std::nullopt},
      {403, "sk-rejected", "That key didn’t work. Check it and paste it again.", std::nullopt},
      {401, "sk-rejected", "That key didn’t work. Check it and paste it again.", std::nullopt},
      {500, " sk-unchecked\n", "", false},
      {200, "sk-good", "", true},
      {200, "sk\tbad", "Paste a valid API key.", std::nullopt},
  };
  for (const Case& c : cases) {
    status = c.status;
    const int before = requests;
    auto state = desktop_main::summary_providers::summary_connect(program_settings(), "openai", c.key);
    EXPECT_EQ(state ? "" : state.error().text(), c.error) << c.key;
    if (c.key == "   ") {
      EXPECT_EQ(requests, before) << "no request for a blank key";
    }
    if (c.verified) {
      ASSERT_TRUE(state);
      EXPECT_EQ((*state)["verified"], *c.verified);
      EXPECT_EQ((*state)["keySet"]["openai"], true);
    }
    if (c.status == 403) {
      EXPECT_EQ(keys::read_stored_key("PELLUM_OPENAI_API_KEY").value(), std::nullopt);
    }
  }
  EXPECT_EQ(key_seen, "Bearer sk-good") << "a key that is no key is not sent";
  EXPECT_EQ(keys::read_stored_key("PELLUM_OPENAI_API_KEY").value(), "sk-good");
  EXPECT_FALSE(std::filesystem::exists(settings())) << "connecting selects nothing";

  server.stop();
  auto offline = desktop_main::summary_providers::summary_connect(program_settings(), "openai", "sk-offline");
  ASSERT_TRUE(offline);
  EXPECT_EQ((*offline)["verified"], false);
  EXPECT_EQ(desktop_main::summary_providers::summary_connect(program_settings(), "mistral", "sk").error().text(),
            "Unknown cloud summary provider.");
}

TEST_F(SummarySettings, SelectWritesTheProvidersKeys) {
  const ScopedEnv base("ORVANE_OPENAI_API_BASE", server.url());
  write_settings("[summarization]\nengine = \"claude\"\nclaude_model = \"claude-x\"\nollama_model = \"qwen3\"\n");
  EXPECT_EQ(desktop_main::summary_providers::summary_select(program_settings(), "openai", "gpt-4o").error().text(),
            "Connect this provider with an API key first.");
  ASSERT_TRUE(desktop_main::summary_providers::save_provider_key("openai", "sk-openai"));
  EXPECT_EQ(desktop_main::summary_providers::summary_select(program_settings(), "openai", "GPT-4o").error().text(),
            "Choose a model from the provider's current catalog.");
  EXPECT_EQ(desktop_main::summary_providers::summary_select(program_settings(), "mistral", "m").error().text(),
            "Choose a supported provider.");

  auto state = desktop_main::summary_providers::summary_select(program_settings(), "openai", "gpt-4o");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ((*state)["provider"], "openai");
  EXPECT_EQ((*state)["model"], "gpt-4o");
  config::Config written = loaded();
  EXPECT_EQ(written.summarization.engine, "openai-compatible");
  EXPECT_EQ(written.summarization.openai_compatible_base_url, "https://api.openai.com/v1");
  EXPECT_EQ(written.summarization.openai_compatible_api_key_env, "PELLUM_OPENAI_API_KEY");
  EXPECT_EQ(written.summarization.provider, "openai");

  const int before = requests;
  state = desktop_main::summary_providers::summary_select(program_settings(), "none", "ignored");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(requests, before) << "no catalogue for none";
  EXPECT_EQ((*state)["provider"], "none");
  EXPECT_EQ((*state)["model"], "");
  written = loaded();
  EXPECT_EQ(written.summarization.engine, "none");
  EXPECT_EQ(written.summarization.provider, "none");
  EXPECT_EQ(written.summarization.claude_model, "claude-x");
  EXPECT_EQ(written.summarization.ollama_model, "qwen3");
  EXPECT_EQ(written.summarization.openai_compatible_model, "gpt-4o");
}

TEST_F(SummarySettings, ASettingsFileThatCannotBeReadIsLeftByteForByte) {
  const ScopedEnv base("ORVANE_OPENAI_API_BASE", server.url());
  ASSERT_TRUE(desktop_main::summary_providers::save_provider_key("openai", "sk-openai"));
  write_settings(malformed);
  const std::string load_sentence = config::Config::load_strict_from(settings()).error().message();
  EXPECT_EQ(desktop_main::summary_providers::summary_select(program_settings(), "openai", "gpt-4o").error().text(),
            "Could not read settings.");
  EXPECT_EQ(desktop_main::summary_providers::summary_select(program_settings(), "none", "").error().text(),
            "Could not read settings.");
  EXPECT_EQ(
      desktop_main::summary_providers::dictation_polish_select(program_settings(), "openai", "gpt-4o").error().text(),
      "Could not read settings.");
  EXPECT_EQ(desktop_main::summary_providers::summary_provider_state(program_settings()).error().text(),
            "Could not read settings.");

  KeyCommands commands;
  auto& invoke = commands.invoke;
  const dd::Answer set = invoke.answer("cmd_set_openai_compatible_api_key", nlohmann::json{{"apiKey", "sk-compat"}});
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.json, nlohmann::json(load_sentence).dump());
  EXPECT_EQ(keys::read_stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY").value(), std::nullopt) << "nothing stored";
  EXPECT_FALSE(invoke.answer("cmd_clear_openai_compatible_api_key", nlohmann::json::object()).ok);
  EXPECT_EQ(settings_text(), malformed);
}

TEST_F(SummarySettings, DictationPolishChoosesItsOwnProviderAndModel) {
  const ScopedEnv base("ORVANE_OPENAI_API_BASE", server.url());
  struct Case {
    std::string ollama_url;
    std::string provider;
    std::string error;
  };
  const std::string elsewhere =
      "Dictation uses Ollama on localhost port 11434. Set that local address before discovering its models.";
  const Case cases[] = {
      {"http://localhost:11435", "ollama", elsewhere},
      {"http://192.168.1.4:11434", "ollama", elsewhere},
      {"http://localhost:11434/", "ollama", "not refused for its address"},
      {"http://localhost:11434", "lmstudio", "Choose a supported provider."},
  };
  for (const Case& c : cases) {
    write_settings("[summarization]\nollama_url = \"" + c.ollama_url + "\"\n");
    const int before = requests;
    const auto state =
        desktop_main::summary_providers::dictation_polish_select(program_settings(), c.provider, "llama3.2");
    ASSERT_FALSE(state);
    if (c.error == elsewhere || c.error == "Choose a supported provider.") {
      EXPECT_EQ(state.error().text(), c.error) << c.ollama_url;
      EXPECT_EQ(requests, before);
    } else {
      EXPECT_NE(state.error().text(), elsewhere) << c.ollama_url;
    }
  }

  ASSERT_TRUE(desktop_main::summary_providers::save_provider_key("openai", "sk-openai"));
  auto state = desktop_main::summary_providers::dictation_polish_select(program_settings(), "openai", "gpt-4.1-mini");
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ((*state)["provider"], "openai");
  EXPECT_EQ((*state)["model"], "gpt-4.1-mini");
  EXPECT_EQ((*state)["ollamaUrl"], "http://127.0.0.1:11434");
  EXPECT_EQ(loaded().dictation.polish.model, "gpt-4.1-mini");
  state = desktop_main::summary_providers::dictation_polish_select(program_settings(), "none", "gpt-4.1-mini");
  ASSERT_TRUE(state);
  EXPECT_EQ(loaded().dictation.polish.provider, "none");
  EXPECT_EQ(loaded().dictation.polish.model, "");
}

TEST_F(SummarySettings, DisconnectAndRetry) {
  ASSERT_TRUE(desktop_main::summary_providers::save_provider_key("anthropic", "sk-ant"));
  auto state = desktop_main::summary_providers::summary_disconnect(program_settings(), "anthropic");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["keySet"]["anthropic"], false);
  EXPECT_EQ(desktop_main::summary_providers::summary_disconnect(program_settings(), "nobody").error().text(),
            "Unknown cloud summary provider.");

  ASSERT_TRUE(keys::store_key("ANTHROPIC_API_KEY", "sk-ant-2"));
  summarize::clear_stored_key("ANTHROPIC_API_KEY");
  keyring.set_fault(platform::secret_service::SecretFault::Denied);
  state = desktop_main::summary_providers::summary_provider_state(program_settings());
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["keyErrorCode"]["anthropic"], "summary.key_denied");
  keyring.set_fault(std::nullopt);
  EXPECT_EQ((*desktop_main::summary_providers::summary_provider_state(program_settings()))["keyErrorCode"]["anthropic"],
            "summary.key_denied")
      << "until retry";
  state = desktop_main::summary_providers::summary_retry_key(program_settings(), "anthropic");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["keySet"]["anthropic"], true);
  EXPECT_FALSE((*state)["keyError"].contains("anthropic"));
}

TEST_F(SummarySettings, TheOpenAICompatibleKeysSettingsStep) {
  struct Case {
    std::string named;
    std::string after;
  };
  const Case cases[] = {
      {" ORVANE_OPENAI_COMPATIBLE_API_KEY ", ""},
      {"MY_COMPAT_KEY", "MY_COMPAT_KEY"},
  };
  KeyCommands commands;
  auto& invoke = commands.invoke;
  for (const Case& c : cases) {
    for (const char* command : {"cmd_set_openai_compatible_api_key", "cmd_clear_openai_compatible_api_key"}) {
      write_settings("[summarization]\nopenai_compatible_api_key_env = \"" + c.named + "\"\n");
      const dd::Answer answer = invoke.answer(command, nlohmann::json{{"apiKey", " sk-compat "}});
      EXPECT_TRUE(answer.ok) << command << " " << answer.json;
      EXPECT_EQ(loaded().summarization.openai_compatible_api_key_env, c.after) << command << " " << c.named;
    }
  }
  for (const std::string& key : {std::string(8193, 'k'), std::string("sk\0x", 4), std::string("sk\tx")}) {
    const dd::Answer answer = invoke.answer("cmd_set_openai_compatible_api_key", nlohmann::json{{"apiKey", key}});
    EXPECT_EQ(answer.json, R"("Paste a valid API key.")") << key.size();
  }
  ASSERT_TRUE(invoke.answer("cmd_set_openai_compatible_api_key", nlohmann::json{{"apiKey", std::string(8192, 'k')}}).ok);

  // A stored key with the variable unset goes to memory; a launch variable is reported.
  summarize::clear_stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY");
  const dd::Answer status = invoke.answer("cmd_openai_compatible_secret_status", nlohmann::json::object());
  EXPECT_NE(status.json.find(R"("message":"Key saved in system keyring.")"), std::string::npos) << status.json;
  EXPECT_EQ(summarize::stored_key("ORVANE_OPENAI_COMPATIBLE_API_KEY"), std::string(8192, 'k'));
  ASSERT_TRUE(invoke.answer("cmd_clear_openai_compatible_api_key", nlohmann::json::object()).ok);
  const ScopedEnv launch("ORVANE_OPENAI_COMPATIBLE_API_KEY", "");
  const dd::Answer launched = invoke.answer("cmd_openai_compatible_secret_status", nlohmann::json::object());
  EXPECT_NE(launched.json.find("Using ORVANE_OPENAI_COMPATIBLE_API_KEY from this app environment."), std::string::npos);
  EXPECT_NE(launched.json.find(R"("keySet":true)"), std::string::npos);
}

TEST_F(SummarySettings, TheVoiceKeysCommands) {
  KeyCommands commands;
  auto& invoke = commands.invoke;
  const auto status = [&] { return nlohmann::json::parse(invoke.answer("cmd_voice_secret_status", nlohmann::json::object()).json); };

  write_settings("[voice_live]\napi_key_env = \"ANTHROPIC_API_KEY\"\n");
  EXPECT_EQ(status().dump(),
            nlohmann::json({{"keySet", false},
                            {"message", "[voice_live] api_key_env must not be ANTHROPIC_API_KEY, which holds the "
                                        "summarization key. Use a different variable name, or leave it blank for "
                                        "GEMINI_API_KEY."},
                            {"storedKeySet", false},
                            {"supported", false}})
                .dump());
  write_settings("[voice_live]\napi_key_env = \"9LIVES\"\n");
  EXPECT_NE(status()["message"].get<std::string>().find("not a usable environment variable name: 9LIVES"),
            std::string::npos);
  EXPECT_EQ(invoke.answer("cmd_set_voice_api_key", nlohmann::json{{"apiKey", "sk-v"}}).ok, false);

  write_settings("");
  EXPECT_EQ(invoke.answer("cmd_set_voice_api_key", nlohmann::json{{"apiKey", "  "}}).json,
            R"("Paste an API key first.")");
  const dd::Answer set = invoke.answer("cmd_set_voice_api_key", nlohmann::json{{"apiKey", " sk-voice "}});
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(summarize::read_key("GEMINI_API_KEY"), "sk-voice");
  EXPECT_EQ(std::getenv("GEMINI_API_KEY"), nullptr);

  // The key went to two names (the setting changed in between): clearing takes both.
  write_settings("[voice_live]\napi_key_env = \"MY_VOICE\"\n");
  EXPECT_EQ(status()["message"], "Key saved in system keyring.");
  EXPECT_EQ(summarize::stored_key("MY_VOICE"), "sk-voice");
  write_settings("");
  const nlohmann::json cleared = nlohmann::json::parse(invoke.answer("cmd_clear_voice_api_key", nlohmann::json::object()).json);
  EXPECT_EQ(cleared["keySet"], false);
  EXPECT_EQ(cleared["message"], "Paste a key once. Pellum stores it in system keyring.");
  EXPECT_FALSE(summarize::stored_key("MY_VOICE"));
  EXPECT_FALSE(summarize::stored_key("GEMINI_API_KEY"));
  EXPECT_TRUE(invoke.answer("cmd_clear_voice_api_key", nlohmann::json::object()).ok) << "nothing stored";

  ASSERT_TRUE(desktop_main::secret_store::store_voice_key("GEMINI_API_KEY", "sk-voice"));
  keyring.set_fault(platform::secret_service::SecretFault::Denied);
  const dd::Answer refused = invoke.answer("cmd_clear_voice_api_key", nlohmann::json::object());
  EXPECT_EQ(refused.json, R"("Could not update the system keyring: fake keyring fault")");
  EXPECT_FALSE(summarize::stored_key("GEMINI_API_KEY")) << "out of memory before the keyring is asked";
  keyring.set_fault(std::nullopt);
  ASSERT_TRUE(desktop_main::secret_store::clear_voice_key("GEMINI_API_KEY"));
}

}  // namespace
}  // namespace orvane::desktop_accounts::summary_providers
