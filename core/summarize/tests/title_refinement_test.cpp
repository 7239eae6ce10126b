#include <gtest/gtest.h>

#include "orvane/summarize/title_refinement.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"

namespace orvane::summarize {
namespace {

using test_support::ScopedEnv;
using test_support::StubAnswer;

TEST(TitleRefinement, RenderedInput) {
  note::StructuredSummary s;
  note::markdown::EntityLinks entities;
  EXPECT_EQ(render_partial_summary("  ", s, entities), "");
  EXPECT_EQ(render_partial_summary(" Talked budget. ", s, entities), "SUMMARY:\nTalked budget.");
  s.key_points = {"a", "b"};
  s.decisions = {"d"};
  s.open_questions = {"not rendered"};
  s.commitments = {"c"};
  entities.people = {{"ana", "Ana", {}}};
  entities.projects = {{"apollo", "Apollo", {}}};
  EXPECT_EQ(render_partial_summary("", s, entities),
            "KEY POINTS:\n- a\n- b\n\nDECISIONS:\n- d\n\nCOMMITMENTS:\n- c\n\nPEOPLE:\n- Ana\n\nPROJECTS:\n- Apollo");
  EXPECT_EQ(title_refinement_input_chars("\u00e9", {}, {}), 10u);
}

TEST(TitleRefinement, PromptAndLabels) {
  const std::string prompt = build_title_prompt("auto");
  EXPECT_TRUE(prompt.starts_with("You create concise meeting titles.\n\nGiven a meeting summary"));
  EXPECT_TRUE(prompt.ends_with("- Do not include quotes, bullets, labels, or explanations"));
  EXPECT_TRUE(build_title_prompt("de").ends_with(
      "explanations\n- Always respond in German (de). Regardless of the transcript language, the title must be in "
      "German (de), even though these instructions are in English."));

  config::Config config;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"claude", "claude:claude-sonnet-4-20250514"}, {"openai", "openai:gpt-4o-mini"},
      {"ollama", "ollama:llama3.2"},                {"mistral", "mistral:mistral-large-latest"},
      {"apple-fm", "apple:foundation-models"},      {"none", std::nullopt},
      {"Claude", std::nullopt},
  };
  for (const auto& [engine, label] : cases) {
    config.summarization.engine = engine;
    EXPECT_EQ(title_refinement_model(config), label) << engine;
  }
  const ScopedEnv path("PATH", "/nonexistent");
  const ScopedEnv home("HOME", "/nonexistent");
  config.summarization.engine = "agent";
  config.summarization.agent_command = "";
  EXPECT_EQ(title_refinement_model(config), "agent:claude");
  config.summarization.engine = "openai-compatible";
  config.summarization.openai_compatible_model = "  local-model  ";
  EXPECT_EQ(title_refinement_model(config), "openai-compatible:  local-model  ");
}

class TitleRequests : public ::testing::Test {
 protected:
  void SetUp() override { env.point_providers_at(stub.url()); }
  test_support::SummaryEnv env;
  test_support::ProviderStub stub;
  config::Config config;
  note::StructuredSummary summary;
  note::markdown::EntityLinks entities;
};

TEST_F(TitleRequests, EnginesGetOnePrompt) {
  summary.key_points = {"Budget for Q3"};
  config.summarization.engine = "ollama";
  config.summarization.ollama_url = stub.url() + "/";
  config.summarization.language = "auto";
  config.transcription.language = "de";
  stub.answer(StubAnswer::json({{"response", "  Budget Review\n"}, {"done", true}}));
  auto title = refine_title({"", summary, entities, config, "VOCAB"});
  ASSERT_TRUE(title) << title.error().display();
  EXPECT_EQ(*title, (TitleRefinement{"Budget Review", "ollama:llama3.2", 27}));
  const nlohmann::json body = stub.requests().at(0).json();
  EXPECT_EQ(body, nlohmann::json({{"model", "llama3.2"},
                                  {"prompt", build_title_prompt("de") + "\n\nVOCAB\n\nKEY POINTS:\n- Budget for Q3"},
                                  {"stream", false}}));

  config.summarization.engine = "openai-compatible";
  config.summarization.openai_compatible_base_url = stub.url() + "/v1";
  config.summarization.openai_compatible_model = " m ";
  stub.answer(StubAnswer::json({{"choices", {{{"message", {{"content", "Line one\nLine two"}}}}}}}));
  title = refine_title({"", summary, entities, config, std::nullopt});
  ASSERT_TRUE(title) << title.error().display();
  EXPECT_EQ(title->title, "Line one\nLine two");
  const nlohmann::json chat = stub.requests().at(1).json();
  EXPECT_EQ(chat["model"], "m");
  EXPECT_EQ(chat["max_tokens"], 256);
  EXPECT_EQ(chat["messages"].size(), 1u);
  EXPECT_NE(chat["messages"][0]["content"].get<std::string>().find("\n\n\n\nKEY POINTS:"), std::string::npos);

  config.summarization.engine = "claude";
  const ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  EXPECT_EQ(refine_title({"", summary, entities, config, std::nullopt}).error().display(), "ANTHROPIC_API_KEY not set");
  config.summarization.engine = "none";
  EXPECT_EQ(refine_title({"", summary, entities, config, std::nullopt}).error().display(),
            "no configured summarization engine available for title refinement");
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST_F(TitleRequests, GatewayTitleIsUsedAsItIs) {
  config.summarization.engine = "none";
  const PellumAiOutcome written{true, std::nullopt, "   ", std::nullopt};
  auto title = title_from(written, {"", summary, entities, config, std::nullopt});
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, (TitleRefinement{"", "pellum-ai:gateway", 0}));
  const PellumAiOutcome fell_back{false, std::nullopt, std::nullopt, SummaryFailure::make("cloud.notes_busy", {}, "")};
  EXPECT_FALSE(title_from(fell_back, {"", summary, entities, config, std::nullopt}));
}

}  // namespace
}  // namespace orvane::summarize
