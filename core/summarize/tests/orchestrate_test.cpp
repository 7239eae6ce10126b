#include <gtest/gtest.h>

#include <fstream>

#include "engine_runs.hpp"
#include "orvane/summarize/answer_reader.hpp"
#include "orvane/summarize/notes_gateway.hpp"
#include "orvane/summarize/orchestrate.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"

namespace orvane::summarize {
namespace {

using test_support::ProviderStub;
using test_support::ScopedEnv;
using test_support::StubAnswer;

const std::string transcript = "[Ana 0:05] We ship on Friday.\n[Bo 0:09] I will send the deck.\n";
const std::string answer_text = "KEY POINTS:\n- Ship Friday [0:05]\nACTION ITEMS:\n- @Bo: send the deck [0:09]\n";

StubAnswer ollama(const std::string& text) { return StubAnswer::json({{"response", text}, {"done", true}}); }
StubAnswer chat(const std::string& text) {
  return StubAnswer::json({{"choices", {{{"message", {{"content", text}}}, {"finish_reason", "stop"}}}}});
}

std::vector<nlohmann::json> step_lines(const std::filesystem::path& log) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class Orchestrate : public ::testing::Test {
 protected:
  void SetUp() override {
    env.point_providers_at(stub.url());
    config.summarization.engine = "ollama";
    config.summarization.ollama_url = stub.url();
  }
  SummaryReport run(std::optional<std::string> label = "/notes/a.md") {
    SummaryRequest request{transcript, notes, {}, config, nullptr, std::nullopt, {}, {}, nullptr, {}};
    request.label = label;
    request.notes_gateway = gateway ? &*gateway : nullptr;
    request.services = services;
    return summarize_with_roster_report(request);
  }
  std::string sent_prompt(std::size_t i = 0) const { return stub.requests().at(i).json()["prompt"]; }

  test_support::SummaryEnv env;
  ProviderStub stub;
  config::Config config;
  std::optional<std::string_view> notes;
  SummaryServices services;
  std::optional<cloud_notes::PellumAi> gateway;
};

TEST_F(Orchestrate, OllamaSummaryIsCleanedAndLogged) {
  stub.answer(ollama(answer_text + "DECISIONS:\n- We haven't decided the venue [9:99]\n"));
  const SummaryReport report = run();
  ASSERT_TRUE(report.summary) << report.failure->display();
  EXPECT_FALSE(report.failure);
  EXPECT_FALSE(report.gateway);
  EXPECT_EQ(report.summary->key_points, std::vector<std::string>{"Ship Friday [0:05]"});
  // Markers no transcript line supports are dropped; undecided decisions become questions.
  EXPECT_EQ(report.summary->open_questions, std::vector<std::string>{"We haven't decided the venue"});
  EXPECT_TRUE(report.summary->decisions.empty());
  EXPECT_NE(sent_prompt().find("<transcript>\n" + transcript + "\n</transcript>"), std::string::npos);

  const auto lines = step_lines(env.step_log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["step"], "summarize");
  EXPECT_EQ(lines[0]["file"], "/notes/a.md");
  EXPECT_EQ(lines[0]["extra"]["outcome"], "ok");
  EXPECT_EQ(lines[0]["extra"]["model"], "ollama:llama3.2");
  EXPECT_EQ(lines[0]["extra"]["input_chars"], transcript.size());
  EXPECT_EQ(lines[0]["extra"]["action_items"], 1);
  EXPECT_EQ(lines[0]["extra"]["coverage"], nullptr);
}

TEST_F(Orchestrate, AnonymousSpeakersAreNamedAndOwnersChecked) {
  stub.answer(ollama("ACTION ITEMS:\n- @Mara: send the deck [0:05]\n- @Zed: book a room [0:09]\n"));
  SummaryRequest request{"[SPEAKER_1 0:05] Hi all, I'm Mara. I'll send the deck.\n[SPEAKER_2 0:09] Someone books a room.\n",
                         std::nullopt, {}, config, nullptr, std::nullopt, {}, {}, nullptr, {}};
  const SummaryReport report = summarize_with_roster_report(request);
  ASSERT_TRUE(report.summary);
  EXPECT_EQ(report.summary->action_items, (std::vector<std::string>{"@Mara: send the deck [0:05]", "book a room [0:09]"}));
  EXPECT_NE(sent_prompt().find("<transcript>\n[Mara 0:05] Hi all, I'm Mara."), std::string::npos);
}

// The owner check writes "Bo: x" as "@Bo: x"; the box the model ticked stays ticked.
TEST_F(Orchestrate, ATickedItemKeepsItsTickWhenItsOwnerIsRewritten) {
  stub.answer(ollama("ACTION ITEMS:\n- [x] Bo: send the deck [0:09]\n- [ ] Ana: ship it [0:05]\n- [x] Zed: call the bank\n"));
  const SummaryReport report = run();
  ASSERT_TRUE(report.summary);
  const note::StructuredSummary& s = *report.summary;
  ASSERT_EQ(s.action_items, (std::vector<std::string>{"@Bo: send the deck [0:09]", "@Ana: ship it [0:05]", "Zed: call the bank"}));
  EXPECT_TRUE(note::action_item_done(s, s.action_items[0]));
  EXPECT_FALSE(note::action_item_done(s, s.action_items[1]));
  EXPECT_TRUE(note::action_item_done(s, s.action_items[2]));
  EXPECT_NE(format_summary(s).find("- [x] @Bo: send the deck [0:09]\n- [ ] @Ana: ship it [0:05]\n- [x] Zed: call the bank"),
            std::string::npos)
      << format_summary(s);
}

TEST_F(Orchestrate, RosterAndNotesShapeReachThePrompt) {
  stub.answer(ollama(answer_text));
  SummaryRequest request{transcript, "[0:05] ship date", {}, config, nullptr, std::nullopt, {}, {}, nullptr, {}};
  const std::vector<std::string> invitees = {"Ana <ana@acme.com>"};
  request.roster = speakers::roster::CalendarRoster::from_attendees(invitees);
  ASSERT_TRUE(summarize_with_roster_report(request).summary);
  const std::string prompt = sent_prompt();
  const std::size_t roster_at = prompt.find("<meeting_roster>\nFrom the calendar invite.");
  const std::size_t notes_at = prompt.find("\n\nUSER NOTES that start with a time such as [4:23]");
  ASSERT_NE(roster_at, std::string::npos);
  ASSERT_NE(notes_at, std::string::npos);
  EXPECT_LT(roster_at, notes_at);
  EXPECT_NE(prompt.find("- [0:05] ship date"), std::string::npos);
}

TEST_F(Orchestrate, ModelInputCarriesTheNotes) {
  EXPECT_EQ(model_input("T", std::nullopt), "T");
  EXPECT_EQ(model_input("T", "ask Bo"),
            "USER NOTES (these moments were marked as important \u2014 weight them heavily):\nask Bo\n\nTRANSCRIPT:\nT");
  EXPECT_EQ(model_input("T", "[before] pricing\n[0:40] deck"),
            "USER NOTES WRITTEN BEFORE THE MEETING (the agenda and what they meant to cover):\n[before] pricing\n\n"
            "USER NOTES WRITTEN DURING THE MEETING (these moments were marked as important \u2014 weight them "
            "heavily):\n[0:40] deck\n\nTRANSCRIPT:\nT");
}

TEST_F(Orchestrate, LanguageIsDetectedOrPassedOn) {
  services.detect_language = [](std::string_view text) -> std::optional<std::string> {
    return text.find("\u041f\u0440\u0438") != std::string_view::npos ? std::optional<std::string>("ru") : std::nullopt;
  };
  stub.answer(ollama(answer_text));
  SummaryRequest request{"[Ana 0:05] \u041f\u0440\u0438\u0432\u0435\u0442 [0:05]\n", std::nullopt, {}, config, nullptr, std::nullopt, {}, {}, nullptr, {}};
  request.services = services;
  const SummaryReport report = summarize_with_roster_report(request);
  ASSERT_TRUE(report.summary);
  EXPECT_EQ(report.summary->language, "ru");
  EXPECT_NE(sent_prompt().find("IMPORTANT: Always respond in Russian (ru)."), std::string::npos);

  config.summarization.language = "AUTO";
  stub.answer(ollama(answer_text));
  ASSERT_TRUE(run().summary);
  EXPECT_NE(sent_prompt(1).find("Always respond in AUTO."), std::string::npos);
}

TEST_F(Orchestrate, EngineNoneAndUnknownEngines) {
  config.summarization.engine = "none";
  SummaryReport report = run(std::nullopt);
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->display(), "summary.not_configured: summary engine is off");
  EXPECT_FALSE(std::filesystem::exists(env.step_log()));

  report = run();
  EXPECT_EQ(step_lines(env.step_log()).at(0)["extra"]["reason"], "disabled");

  config.summarization.engine = "Claude";
  report = run();
  EXPECT_EQ(report.failure->display(), "summary.not_configured: unknown summary engine");
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(Orchestrate, EmptyAnswerIsAnEmptySummary) {
  stub.answer(ollama("   "));
  const SummaryReport report = run();
  ASSERT_TRUE(report.summary);
  EXPECT_TRUE(report.summary->is_empty());
  EXPECT_EQ(step_lines(env.step_log()).at(0)["extra"]["outcome"], "empty");
}

TEST_F(Orchestrate, FailureOfARegenerationIsLogged) {
  stub.answer(StubAnswer::json({{"error", "slow down, rate limit"}}, 429));
  const SummaryReport report = run(std::nullopt);
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->code, "summary.rate_limited");
  const auto line = step_lines(env.step_log()).at(0);
  EXPECT_EQ(line["file"], "regenerate");
  EXPECT_EQ(line["extra"]["outcome"], "rate_limited");
  EXPECT_EQ(line["extra"]["status"], 429);
  EXPECT_EQ(line["extra"]["code"], "summary.rate_limited");
}

class GatewayRoute : public Orchestrate {
 protected:
  void SetUp() override {
    Orchestrate::SetUp();
    gateway = cloud_notes::PellumAi{{stub.url(), "pk"}, std::nullopt, std::chrono::milliseconds(5000),
                                    []() -> std::expected<std::string, cloud_notes::GatewayError> { return "tok"; }};
  }
};

TEST_F(GatewayRoute, FailingGatewayFallsBackToTheEngine) {
  stub.answer(StubAnswer::json({{"error", "gateway.disabled"}}, 403));
  stub.answer(ollama(answer_text));
  const SummaryReport report = run();
  ASSERT_TRUE(report.summary);
  ASSERT_TRUE(report.gateway);
  EXPECT_FALSE(report.gateway->written);
  EXPECT_EQ(report.gateway->failure->code, "cloud.notes_unavailable");
  const auto requests = stub.requests();
  EXPECT_EQ(requests[0].path, "/functions/v1/notes");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("apikey"), "pk");
  EXPECT_EQ(requests[0].json()["title"], true);
  EXPECT_EQ(requests[0].json()["language"], "auto");
  EXPECT_FALSE(requests[0].json().contains("context"));  // nothing added to the base prompt
  const auto lines = step_lines(env.step_log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["step"], "pellum_ai_notes");
  EXPECT_EQ(lines[0]["extra"]["outcome"], "fallback");
  EXPECT_EQ(lines[0]["extra"]["model"], "pellum-ai:gateway");
  EXPECT_EQ(lines[0]["extra"]["code"], "cloud.notes_unavailable");
}

TEST_F(GatewayRoute, FailingGatewayWithEngineNoneReportsTheGatewayFailure) {
  config.summarization.engine = "none";
  stub.answer(StubAnswer::json({{"error", "quota.rate_limited"}, {"retry_after_s", 12.2}}, 429));
  const SummaryReport report = run();
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->display(), "cloud.notes_busy: cloud.notes_busy; retry after 13 s");
  const auto lines = step_lines(env.step_log());
  ASSERT_EQ(lines.size(), 1u);  // no "summarize" step
  EXPECT_EQ(lines[0]["extra"]["retry_after_s"], 13);
}

TEST_F(GatewayRoute, WrittenNotesSkipTheEngine) {
  config.identity.name = "Ana";
  stub.answer(StubAnswer::json({{"notes", "  " + answer_text + "  "}, {"title", "Launch"}, {"usage", {{"model", "m1"}}}}));
  const SummaryReport report = run();
  ASSERT_TRUE(report.summary);
  EXPECT_TRUE(report.gateway->written);
  EXPECT_EQ(report.gateway->title, "Launch");
  EXPECT_EQ(report.gateway->model_hint(), "pellum-ai:m1");
  EXPECT_EQ(stub.requests().size(), 1u);
  EXPECT_TRUE(stub.requests()[0].json()["context"].get<std::string>().starts_with("<about_you>"));
  EXPECT_EQ(step_lines(env.step_log()).at(1)["extra"]["model"], "pellum-ai:m1");
}

class EngineRuns : public Orchestrate {};

TEST_F(EngineRuns, ClaudeCombinesChunkAnswers) {
  config.summarization.engine = "claude";
  {
    const ScopedEnv unset("ANTHROPIC_API_KEY", std::nullopt);
    const SummaryReport report = run();
    EXPECT_EQ(report.failure->display(), "summary.key_missing: ANTHROPIC_API_KEY not set");
  }
  const ScopedEnv key("ANTHROPIC_API_KEY", "ak");
  config.summarization.chunk_max_tokens = 8;  // 32 bytes: one transcript line per chunk
  const auto claude = [](const std::string& text) {
    return StubAnswer::json({{"content", {{{"type", "text"}, {"text", text}}}}});
  };
  stub.answer(claude("KEY POINTS:\n- a"));
  stub.answer(claude("KEY POINTS:\n- b"));
  stub.answer(claude(answer_text));
  const SummaryReport report = run();
  ASSERT_TRUE(report.summary) << report.failure->display();
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  const nlohmann::json combine = requests[2].json();
  EXPECT_EQ(combine["messages"][0]["content"], "Combine these summaries:\n\nKEY POINTS:\n- a\n\n---\n\nKEY POINTS:\n- b");
  EXPECT_TRUE(combine["system"].get<std::string>().starts_with("You will receive partial summaries"));
}

TEST_F(EngineRuns, OnDeviceIsNotAvailableOnLinux) {
  const ScopedEnv no_helper("ORVANE_APPLE_FM_HELPER", std::nullopt);
  config.summarization.engine = "apple";
  const SummaryReport report = run();
  ASSERT_TRUE(report.failure);
  EXPECT_EQ(report.failure->display(), "summary.failed: on-device model not available on this platform");
}

class RemoteCompatible : public ::testing::Test {
 protected:
  void SetUp() override {
    config.summarization.engine = "openai-compatible";
    config.summarization.openai_compatible_base_url = stub.url() + "/v1";
    config.summarization.openai_compatible_model = " m ";
  }
  RunResult run_with(std::string_view input) {
    const SummaryInputs inputs{config, context, nullptr};
    return run_openai_compatible({input, {}, inputs, input.size(), 0});
  }
  test_support::SummaryEnv env;
  ProviderStub stub{"127.0.0.2"};
  config::Config config;
  PromptContext context;
};

TEST_F(RemoteCompatible, WholeMeetingFirstThenChunksOnlyForSizeFailures) {
  config.summarization.chunk_max_tokens = 4;
  const std::string input = "line one is here\nline two is here\n";
  stub.answer(chat(answer_text));
  RunResult result = run_with(input);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(stub.requests()[0].json()["model"], "m");
  EXPECT_EQ(stub.requests()[0].json()["max_tokens"], 8192);

  stub.answer(StubAnswer::json({{"error", "slow down"}}, 429));
  result = run_with(input);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "summary.rate_limited");
  EXPECT_EQ(stub.requests().size(), 2u);  // no fall-back to chunks

  stub.answer(StubAnswer::json({{"error", "context length exceeded"}}, 400));
  stub.answer(chat("KEY POINTS:\n- one"));
  stub.answer(chat("KEY POINTS:\n- two"));
  stub.answer(chat("KEY POINTS:\n- merged"));
  result = run_with(input);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->first.key_points, std::vector<std::string>{"merged"});
  EXPECT_FALSE(result->second);
}

TEST_F(RemoteCompatible, MergePassesGroupSixAndFour) {
  config.summarization.chunk_max_tokens = 7500;  // 30000-byte chunks
  std::string input;
  for (int i = 0; i < 10; ++i) input += std::string(29999, 'a' + i) + "\n";
  stub.answer(StubAnswer::json({{"error", "context length exceeded"}}, 400));
  for (int i = 0; i < 10; ++i) stub.answer(chat("KEY POINTS:\n- " + std::string(29985, 'p')));
  stub.answer(chat("KEY POINTS:\n- six"));
  stub.answer(chat("KEY POINTS:\n- four"));
  stub.answer(chat("KEY POINTS:\n- all"));
  const RunResult result = run_with(input);  // 300,000 bytes: 100,000 estimated tokens, so tried whole first
  ASSERT_TRUE(result.has_value()) << result.error().display();
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 14u);
  const auto user = [&](std::size_t i) { return requests[i].json()["messages"][1]["content"].get<std::string>(); };
  EXPECT_EQ(std::ranges::count(user(11), 'p'), 6 * 29985);
  EXPECT_EQ(std::ranges::count(user(12), 'p'), 4 * 29985);
  EXPECT_EQ(user(13), "Combine these summaries:\n\nKEY POINTS:\n- six\n\n---\n\nKEY POINTS:\n- four");
  EXPECT_EQ(result->first.key_points, std::vector<std::string>{"all"});
}

TEST_F(RemoteCompatible, EmptyMergeKeepsThePartsWithCoverage) {
  config.summarization.chunk_max_tokens = 30'000;
  std::string input;
  for (int i = 0; i < 3; ++i) input += std::string(100'000, 'x') + "\n";  // 300,003 bytes: no whole attempt
  stub.answer(chat("KEY POINTS:\n- one"));
  stub.answer(chat("KEY POINTS:\n- two"));
  stub.answer(chat("KEY POINTS:\n- three"));
  stub.answer(chat("DECISIONS:\n- None"));
  const RunResult result = run_with(input);
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->second);
  EXPECT_FALSE(result->second->complete);
  EXPECT_EQ(result->second->source_chunks, 3u);
  EXPECT_EQ(result->second->transcript_bytes, input.size());
  EXPECT_NE(result->second->detail.find("(the merge came back without notes)"), std::string::npos);
  EXPECT_EQ(result->first.key_points, (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace orvane::summarize
