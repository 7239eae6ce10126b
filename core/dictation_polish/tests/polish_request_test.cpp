// The polish request against the loopback provider stub: each provider's endpoint,
// headers and body, the usage ledger, and every way the input comes back unchanged.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/dictation_polish/polish.hpp"
#include "orvane/keys/keys.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::dictation_polish {
namespace polish_request_test {

using test_support::ProviderStub;
using test_support::ScopedEnv;
using test_support::StubAnswer;
using namespace std::chrono_literals;

constexpr std::string_view transcript = "um send it";

nlohmann::json answer_for(std::string_view provider, const nlohmann::json& text) {
  if (provider == "ollama")
    return {{"message", {{"role", "assistant"}, {"content", text}}}, {"done_reason", "stop"},
            {"prompt_eval_count", 12}, {"eval_count", 3}};
  if (provider == "anthropic")
    return {{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"},
            {"usage", {{"input_tokens", 12}, {"output_tokens", 3}}}};
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
          {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 3}}}};
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PolishRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.point_providers_at(stub.url());
    config.dictation.polish.model = "test-model";
    use("openai");
  }
  void use(std::string provider) { config.dictation.polish.provider = std::move(provider); }
  std::string polish(std::string_view text = transcript, std::chrono::milliseconds budget = 8s) {
    return polish_for_budget(text, config, PolishMode::Clean, {}, budget);
  }

  test_support::SummaryEnv env;
  ProviderStub stub;
  ScopedEnv port{"ORVANE_DICTATION_OLLAMA_PORT", stub.url().substr(stub.url().rfind(':') + 1)};
  ScopedEnv anthropic_key{"ANTHROPIC_API_KEY", "sk-ant-test\n"};  // as `export KEY=$(cat file)` leaves it
  ScopedEnv openrouter_key{"PELLUM_OPENROUTER_API_KEY", " sk-or-test "};
  ScopedEnv openai_key{"PELLUM_OPENAI_API_KEY", "sk-openai-test"};
  config::Config config;
};

TEST_F(PolishRequest, EachProviderIsAskedOnceAndItsReplyAccepted) {
  struct Case {
    std::string_view provider;
    std::string_view path;
    std::string_view header;
    std::string_view value;
  };
  const Case cases[] = {
      {"ollama", "/api/chat", "Authorization", ""},
      {"anthropic", "/anthropic/v1/messages", "x-api-key", "sk-ant-test"},
      {"openrouter", "/openrouter/api/v1/chat/completions", "Authorization", "Bearer sk-or-test"},
      {"openai", "/openai/v1/chat/completions", "Authorization", "Bearer sk-openai-test"},
  };
  for (const Case& c : cases) {
    use(std::string(c.provider));
    stub.answer(StubAnswer::json(answer_for(c.provider, "Send it.")));
    EXPECT_EQ(polish(), "Send it.") << c.provider;
  }
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(requests[i].path, c.path);
    EXPECT_EQ(requests[i].header(std::string(c.header)), c.value) << c.provider;
    EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    const nlohmann::json body = requests[i].json();
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["messages"].back()["content"], "<transcript>um send it</transcript>");
  }
  EXPECT_EQ(requests[1].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[1].json()["system"], build_prompt(PolishPlan{{}, {}, {}, PolishMode::Clean}));

  // One ledger line per answered request, naming provider and model, never the words.
  const auto lines = lines_of(env.ledger());
  ASSERT_EQ(lines.size(), 4u);
  const char* names[] = {"ollama", "anthropic", "openrouter", "openai"};
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json line = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(line["operation"], "dictation");
    EXPECT_EQ(line["provider"], names[i]);
    EXPECT_EQ(line["model"], "test-model");
    EXPECT_EQ(lines[i].find("send"), std::string::npos) << lines[i];
  }
}

TEST_F(PolishRequest, RefusalsSendNothing) {
  struct Case {
    const char* name;
    std::string provider;
    std::string model;
    std::string text;
    std::chrono::milliseconds budget;
  };
  const std::string long_text = "um " + std::string(23'997, 'a') + "b";  // 24,001 bytes
  const Case cases[] = {
      {"capitalised provider", "Ollama", "m", std::string(transcript), 8s},
      {"no provider", "none", "m", std::string(transcript), 8s},
      {"unknown provider", "mistral", "m", std::string(transcript), 8s},
      {"empty model", "ollama", "", std::string(transcript), 8s},
      {"24,001-byte transcript", "ollama", "m", long_text, 8s},
      {"zero budget", "ollama", "m", std::string(transcript), 0ms},
      {"negative budget", "ollama", "m", std::string(transcript), -5ms},
  };
  stub.answer_always(StubAnswer::json(answer_for("ollama", "Send it.")));
  for (const Case& c : cases) {
    use(c.provider);
    config.dictation.polish.model = c.model;
    EXPECT_EQ(polish(c.text, c.budget), c.text) << c.name;
  }
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(long_text.size(), 24'001u);
}

TEST_F(PolishRequest, KeysThatCannotGoIntoAHeaderSendNothing) {
  use("openai");
  for (const char* key : {"", "   \n", "sk-in\x01side"}) {
    const ScopedEnv set("PELLUM_OPENAI_API_KEY", key);
    EXPECT_EQ(polish(), transcript);
  }
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(PolishRequest, AnswersThatReturnTheInputUnchanged) {
  struct Case {
    const char* name;
    std::string provider;
    StubAnswer answer;
  };
  const auto with = [](nlohmann::json answer, const char* field, nlohmann::json value) {
    answer[field] = std::move(value);
    return answer;
  };
  nlohmann::json cut_choice = answer_for("openai", "Send it.");
  cut_choice["choices"][0]["finish_reason"] = "length";
  StubAnswer slow = StubAnswer::json(answer_for("openai", "Send it."));
  slow.delay = 3s;
  const Case cases[] = {
      {"401", "openai", StubAnswer::json(answer_for("openai", "Send it."), 401)},
      {"500", "openai", StubAnswer::json(answer_for("openai", "Send it."), 500)},
      {"max_tokens", "anthropic",
       StubAnswer::json(with(answer_for("anthropic", "Send it."), "stop_reason", "max_tokens"))},
      {"finish length", "openai", StubAnswer::json(cut_choice)},
      {"done length", "ollama", StubAnswer::json(with(answer_for("ollama", "Send it."), "done_reason", "length"))},
      {"numeric reply", "openai", StubAnswer::json(answer_for("openai", 42))},
      {"null reply", "anthropic", StubAnswer::json(answer_for("anthropic", nullptr))},
      {"no reply field", "ollama", StubAnswer::json({{"done", true}})},
      {"not JSON", "openai", StubAnswer(200, "Send it.")},
      {"invalid UTF-8", "openai", StubAnswer(200, R"({"choices":[{"message":{"content":"Send it.\xff"}}]})")},
      {"rejected reply", "openai", StubAnswer::json(answer_for("openai", "Sure! I will send it right away."))},
      {"slow stub", "openai", slow},
  };
  for (const Case& c : cases) {
    use(c.provider);
    stub.answer(c.answer);
    const bool slow_case = std::string_view(c.name) == "slow stub";
    EXPECT_EQ(polish(transcript, slow_case ? 300ms : 8s), transcript) << c.name;
  }
  EXPECT_EQ(stub.requests().size(), std::size(cases));
}

TEST_F(PolishRequest, AnswerBodiesOverTheLimitAreNotRead) {
  use("openai");
  const auto padded = [](std::size_t size) {
    nlohmann::json answer = answer_for("openai", "Send it.");
    answer["pad"] = "";
    const std::size_t bare = answer.dump().size();
    answer["pad"] = std::string(size - bare, 'x');
    return StubAnswer::json(answer);
  };
  stub.answer(padded(128'000));
  EXPECT_EQ(polish(), "Send it.");
  stub.answer(padded(128'001));
  EXPECT_EQ(polish(), transcript);
}

TEST_F(PolishRequest, BudgetsAboveEightSecondsAreEightSeconds) {
  EXPECT_EQ(capped_budget(20s), 8s);
  EXPECT_EQ(capped_budget(8s), 8s);
  EXPECT_EQ(capped_budget(450ms), 450ms);
  stub.answer(StubAnswer::json(answer_for("openai", "Send it.")));
  EXPECT_EQ(polish(transcript, 20s), "Send it.");
}

TEST_F(PolishRequest, AnUnwritableLedgerStillLetsThePolishThrough) {
  std::filesystem::create_directories(env.ledger());  // a folder where the file would be
  stub.answer(StubAnswer::json(answer_for("openai", "Send it.")));
  EXPECT_EQ(polish(), "Send it.");
}

TEST_F(PolishRequest, StoredKeysAreReadFromTheKeyring) {
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  ASSERT_TRUE(keys::store_key("PELLUM_OPENAI_API_KEY", "sk-stored").has_value());
  const ScopedEnv unset("PELLUM_OPENAI_API_KEY", std::nullopt);
  stub.answer(StubAnswer::json(answer_for("openai", "Send it.")));
  EXPECT_EQ(polish(), "Send it.");
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].header("Authorization"), "Bearer sk-stored");
}

TEST_F(PolishRequest, NoKeyringAndNoVariableSendsNothing) {
  test_support::DbusSession bus;
  const ScopedEnv unset("PELLUM_OPENAI_API_KEY", std::nullopt);
  stub.answer_always(StubAnswer::json(answer_for("openai", "Send it.")));
  EXPECT_EQ(polish(), transcript);
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(PolishRequest, TheDesktopHook) {
  use("ollama");
  // Polished.
  stub.answer(StubAnswer::json(answer_for("ollama", "Send it.")));
  EXPECT_EQ(polish_dictation_text(transcript, TextMode::chat, config, PolishDestination::Other), "Send it.");
  // Only white space changed: nothing to replace.
  stub.answer(StubAnswer::json(answer_for("ollama", "  um send it\n")));
  EXPECT_EQ(polish_dictation_text(transcript, TextMode::chat, config, PolishDestination::Other), std::nullopt);
  EXPECT_EQ(stub.requests().size(), 2u);

  // A literal writing style, and without the rule cleanup anything but terminal code,
  // are never sent.
  config.dictation.experience.writing_style = "literal";
  EXPECT_EQ(polish_dictation_text(transcript, TextMode::chat, config, PolishDestination::Other), std::nullopt);
  config.dictation.experience.writing_style = "natural";
  config.dictation.cleanup_engine = "none";
  EXPECT_EQ(polish_dictation_text(transcript, TextMode::chat, config, PolishDestination::Other), std::nullopt);
  EXPECT_EQ(stub.requests().size(), 2u);

  config.dictation.polish.modes.enabled = true;
  config.dictation.polish.modes.terminal = "code";
  const auto pass = polish_gates(TextMode::terminal_code, config, PolishDestination::Other);
  ASSERT_TRUE(pass.has_value());
  EXPECT_EQ(pass->mode, PolishMode::Code);
}

}  // namespace polish_request_test
}  // namespace orvane::dictation_polish
