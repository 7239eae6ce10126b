#include <gtest/gtest.h>

#include <fstream>

#include "orvane/summarize/speaker_mapping.hpp"
#include "provider_stub.hpp"
#include "summary_env.hpp"

namespace orvane::summarize {
namespace {

using test_support::ScopedEnv;
using test_support::StubAnswer;
using Labels = std::vector<std::string>;

const std::vector<std::string> invitees = {"Ana Lopez <ana@acme.com>", "Bo Chen", "Bo Smith", "Cy"};

std::vector<std::string> shown(const std::vector<note::markdown::SpeakerAttribution>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    EXPECT_EQ(r.confidence, note::markdown::AttributionConfidence::Medium);
    EXPECT_EQ(r.source, "llm");
    out.push_back(r.speaker_label + "=" + r.name);
  }
  return out;
}

TEST(SpeakerMapping, LabelsInOrderOfFirstAppearance) {
  EXPECT_EQ(extract_speaker_labels("[SPEAKER_2 0:01] a\r\n[SPEAKER_1 0:02] b\n[SPEAKER_2 0:03] c\n[SPEAKER_ 0:04] d\n"
                                   "[SPEAKER_3] no space\n[Ana 0:05] named\nSPEAKER_4 0:06 no bracket\n"),
            (Labels{"SPEAKER_2", "SPEAKER_1", "SPEAKER_"}));
}

TEST(SpeakerMapping, AnswersAreAcceptedOnlyForOneRosterEntry) {
  const Labels labels = {"SPEAKER_1", "SPEAKER_2", "SPEAKER_3", "SPEAKER_4"};
  const std::string answer =
      "SPEAKER_1 = UNKNOWN\r\n"
      "SPEAKER_1 = ana\n"         // first word of one entry
      "SPEAKER_1 = Cy\n"          // a second line for the label does not count
      "SPEAKER_2 = Bo\n"          // two entries start with Bo
      "speaker_3 = Cy\n"          // label in another case
      "SPEAKER_3 = ANA LOPEZ\n"   // full name in another case
      "SPEAKER_4 = Ana Lopes\n"   // one letter off
      "SPEAKER_4 = Bo Chen Jr\n"
      "no equals sign\n";
  EXPECT_EQ(shown(parse_speaker_mapping(answer, labels, invitees)),
            (Labels{"SPEAKER_1=ana", "SPEAKER_3=ANA LOPEZ"}));
}

TEST(SpeakerMapping, PromptCarriesTheRosterAndAtMost3000Bytes) {
  const std::string ascii(5000, 'a');
  std::string prompt = speaker_mapping_prompt(ascii, invitees);
  EXPECT_NE(prompt.find("ATTENDEES:\n<meeting_roster>\nFrom the calendar invite."), std::string::npos);
  EXPECT_NE(prompt.find("People invited: Ana Lopez, Bo Chen, Bo Smith, Cy\nOrganizations: Acme\n"), std::string::npos);
  EXPECT_NE(prompt.find("</meeting_roster>\n\nTRANSCRIPT (first 3000 chars):\n" + std::string(3000, 'a') +
                        "\n\nFor each speaker"),
            std::string::npos);
  EXPECT_TRUE(prompt.ends_with("SPEAKER_X = UNKNOWN\n\nOnly output the mappings, nothing else."));
  const std::string split = std::string(2999, 'a') + "\u00e9" + "tail";
  prompt = speaker_mapping_prompt(split, {});
  EXPECT_NE(prompt.find("ATTENDEES:\n\n\nTRANSCRIPT (first 3000 chars):\n" + std::string(2999, 'a') + "\n\n"),
            std::string::npos);
}

class SpeakerRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    env.point_providers_at(stub.url());
    config.summarization.ollama_url = stub.url() + "/";
  }
  std::vector<nlohmann::json> step_lines() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(env.step_log());
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
  std::vector<note::markdown::SpeakerAttribution> run() {
    return map_speakers(transcript, attendees, config, std::string("/notes/m.md"));
  }

  test_support::SummaryEnv env;
  test_support::ProviderStub stub;
  config::Config config;
  const std::string transcript = "[SPEAKER_1 0:01] Hi, Ana here.\n[SPEAKER_2 0:05] Cy speaking.\n";
  const std::vector<std::string> attendees = {"Ana <ana@example.com>", "Cy"};
};

TEST_F(SpeakerRoutes, OllamaRouteIsLedgeredAndLogged) {
  config.summarization.engine = "ollama";
  stub.answer(StubAnswer::json({{"response", "SPEAKER_1 = Ana\nSPEAKER_2 = Cy"}, {"done", true}}));
  EXPECT_EQ(shown(run()), (Labels{"SPEAKER_1=Ana", "SPEAKER_2=Cy"}));
  EXPECT_EQ(stub.requests().at(0).path, "/api/generate");
  EXPECT_EQ(stub.requests().at(0).json()["stream"], false);
  EXPECT_TRUE(std::filesystem::exists(env.ledger()));
  const auto line = step_lines().at(0);
  EXPECT_EQ(line["step"], "speaker_mapping");
  EXPECT_EQ(line["extra"]["outcome"], "ok");
  EXPECT_EQ(line["extra"]["mapped"], 2);
  EXPECT_EQ(line["extra"]["speaker_labels"], 2);
  EXPECT_EQ(line["extra"]["attendees"], 2);
  EXPECT_EQ(line["extra"]["model"], "ollama:llama3.2");

  stub.answer(StubAnswer::json({{"error", "model not found"}}, 404));
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(step_lines().at(1)["extra"]["reason"], "No text in response");
}

TEST_F(SpeakerRoutes, NothingIsSentWhenSummariesAreOffOrTheEngineIsUnknown) {
  config.summarization.engine = "none";
  EXPECT_TRUE(run().empty());
  auto line = step_lines().at(0);
  EXPECT_EQ(line["extra"]["outcome"], "fallback");
  EXPECT_EQ(line["extra"]["reason"], "disabled");

  config.summarization.engine = "Ollama";
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(step_lines().at(1)["extra"]["reason"], "Unknown engine: Ollama");

  config.summarization.engine = "claude";
  const ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(step_lines().at(2)["extra"]["reason"], "ANTHROPIC_API_KEY not set");
  EXPECT_TRUE(stub.requests().empty());

  // Nothing to map: no call and no line.
  EXPECT_TRUE(map_speakers(transcript, {}, config, std::string("/n.md")).empty());
  EXPECT_TRUE(map_speakers("[Ana 0:01] hi", attendees, config, std::string("/n.md")).empty());
  EXPECT_EQ(step_lines().size(), 3u);
}

// The check runs once, after the prompt is built and before anything is sent; its
// error stops the step with nothing sent and nothing logged.
TEST_F(SpeakerRoutes, PreEgressCheckGuardsTheModelCall) {
  config.summarization.engine = "ollama";
  stub.answer_always(StubAnswer::json({{"response", "SPEAKER_1 = Ana"}, {"done", true}}));
  int calls = 0;
  const auto failing = [&]() -> std::expected<void, SummaryError> {
    ++calls;
    return std::unexpected(PlainError{"meeting changed or became unavailable under the active assistant policy"});
  };
  auto refused = map_speakers_with_pre_egress(transcript, attendees, config, std::string("/notes/m.md"), failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "meeting changed or became unavailable under the active assistant policy");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(env.step_log()));

  // Nothing to map: the check is not needed and not run.
  EXPECT_EQ(map_speakers_with_pre_egress(transcript, {}, config, std::nullopt, failing).value(),
            std::vector<note::markdown::SpeakerAttribution>{});
  EXPECT_EQ(calls, 1);

  std::size_t sent_before_check = 99;
  const auto passing = [&]() -> std::expected<void, SummaryError> {
    sent_before_check = stub.requests().size();
    return {};
  };
  auto mapped = map_speakers_with_pre_egress(transcript, attendees, config, std::string("/notes/m.md"), passing);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(shown(*mapped), (Labels{"SPEAKER_1=Ana"}));
  EXPECT_EQ(sent_before_check, 0u);
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(SpeakerRoutes, AgentRouteIsLeanAndBounded) {
  const std::string args_log = (env.home() / "args").string();
  const auto claude = test_support::write_script(env.home() / "bin" / "claude",
                                            "printf '%s\\n' \"$@\" > '" + args_log + "'; cat > /dev/null; "
                                            "echo 'SPEAKER_2 = Cy'");
  config.summarization.engine = "agent";
  config.summarization.agent_command = claude.string();
  EXPECT_EQ(shown(run()), (Labels{"SPEAKER_2=Cy"}));
  EXPECT_EQ(test_support::read_text(args_log),
            "-p\n--strict-mcp-config\n--mcp-config\n{\"mcpServers\":{}}\n--tools\n\n--output-format\ntext\n-\n");
  EXPECT_EQ(speaker_mapping_model_hint(config), "agent:claude");

  const auto failing = test_support::write_script(env.home() / "bin" / "gemini", "echo nope >&2; exit 1");
  config.summarization.agent_command = failing.string();
  EXPECT_EQ(run_speaker_mapping_via_agent("p", config).error().display(), "Agent failed: nope\n");
}

}  // namespace
}  // namespace orvane::summarize
