// The summary and coach sections read from and written to TOML: [summarization],
// [about_you] and [copilot].
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvane/config/copilot_sections.hpp"
#include "orvane/config/summarization_sections.hpp"
#include "orvane/test_support/toml_section.hpp"

namespace orvane::config {
namespace {

using test_support::expect_round_trip;
using test_support::read_failure;
using test_support::read_section;
using test_support::written;

TEST(SummarizationSection, EmptyTableTakesDefaultsAndSavesAllKeys) {
  auto r = read_section<SummarizationConfig>("[summarization]\n", "summarization");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, SummarizationConfig{});
  EXPECT_EQ(written(*r, "summarization"),
            "[summarization]\n"
            "notes_first = true\n"
            "provider = \"\"\n"
            "claude_model = \"claude-sonnet-4-20250514\"\n"
            "engine = \"none\"\n"
            "agent_command = \"claude\"\n"
            "agent_timeout_secs = 300\n"
            "speaker_mapping_timeout_secs = 30\n"
            "chunk_max_tokens = 4000\n"
            "ollama_url = \"http://localhost:11434\"\n"
            "ollama_model = \"llama3.2\"\n"
            "openai_compatible_base_url = \"http://localhost:11434/v1\"\n"
            "openai_compatible_model = \"llama3.2\"\n"
            "openai_compatible_api_key_env = \"\"\n"
            "mistral_model = \"mistral-large-latest\"\n"
            "language = \"auto\"\n");
}

TEST(SummarizationSection, ValuesAreTakenAsWritten) {
  auto r = read_section<SummarizationConfig>(
      "[summarization]\nlanguage = \"\"\nchunk_max_tokens = 0\nagent_timeout_secs = 0\nprovider = \" Ollama \"\n"
      "Language = \"es\"\nroster = [\"Ada\"]\n",
      "summarization");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->language, "");  // no fall-back to "auto"
  EXPECT_EQ(r->chunk_max_tokens, 0u);
  EXPECT_EQ(r->agent_timeout_secs, 0u);
  EXPECT_EQ(r->provider, " Ollama ");
  std::string saved = written(*r, "summarization");
  EXPECT_EQ(saved.find("roster"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Language"), std::string::npos) << saved;

  SummarizationConfig s;
  s.notes_first = false;
  s.provider = "openai-compatible";
  s.claude_model = "claude-opus";
  s.engine = "agent";
  s.agent_command = "";
  s.agent_timeout_secs = 1;
  s.speaker_mapping_timeout_secs = 2;
  s.chunk_max_tokens = 9;
  s.ollama_url = "http://127.0.0.1:8080";
  s.ollama_model = "qwen";
  s.openai_compatible_base_url = "https://example.test/v1";
  s.openai_compatible_model = "m";
  s.openai_compatible_api_key_env = "MY_KEY";
  s.mistral_model = "mistral-small";
  s.language = "de";
  expect_round_trip(s, "summarization");
}

TEST(SummarySections, WrongValuesFailTheRead) {
  struct Case {
    std::string table, line, error;
  };
  const Case cases[] = {
      {"summarization", "chunk_max_tokens = 4000.5",
       "invalid type: floating point `4000.5`, expected usize at chunk_max_tokens"},
      {"summarization", "chunk_max_tokens = -1", "invalid value: integer `-1`, expected usize at chunk_max_tokens"},
      {"summarization", "agent_timeout_secs = -1", "invalid value: integer `-1`, expected u64 at agent_timeout_secs"},
      {"summarization", "speaker_mapping_timeout_secs = \"30\"",
       "invalid type: string \"30\", expected u64 at speaker_mapping_timeout_secs"},
      {"summarization", "notes_first = \"yes\"", "invalid type: string \"yes\", expected a boolean at notes_first"},
      {"summarization", "ollama_url = 11434", "invalid type: integer `11434`, expected a string at ollama_url"},
      {"about_you", "role = true", "invalid type: boolean `true`, expected a string at role"},
      {"copilot", "nudge_ttl_ms = -1", "invalid value: integer `-1`, expected u64 at nudge_ttl_ms"},
      {"copilot", "partial_debounce_ms = \"250\"",
       "invalid type: string \"250\", expected u64 at partial_debounce_ms"},
      {"copilot", "meeting_goal = 1", "invalid type: integer `1`, expected a string at meeting_goal"},
      {"copilot", "allow_cloud = 1", "invalid type: integer `1`, expected a boolean at allow_cloud"},
      {"summarization", "", "invalid type: integer `5`, expected struct SummarizationConfig at "},
      {"about_you", "", "invalid type: integer `5`, expected struct AboutYouConfig at "},
      {"copilot", "", "invalid type: integer `5`, expected struct CopilotConfig at "},
  };
  for (const auto& c : cases) {
    std::string text = c.line.empty() ? c.table + " = 5\n" : "[" + c.table + "]\n" + c.line + "\n";
    std::string got = c.table == "summarization" ? read_failure<SummarizationConfig>(text, c.table)
                      : c.table == "about_you"   ? read_failure<AboutYouConfig>(text, c.table)
                                                 : read_failure<CopilotConfig>(text, c.table);
    EXPECT_EQ(got, c.error) << text;
  }
}

TEST(AboutYouSection, OnlyPresentValuesAreWritten) {
  struct Case {
    std::string text;
    std::string saved;
  };
  const Case cases[] = {
      {"[about_you]\n", "[about_you]\n"},
      {"[about_you]\ncompany = \"Acme\"\n", "[about_you]\ncompany = \"Acme\"\n"},
      {"about_you = { company_description = \"\", role = \"CTO\" }\n",
       "[about_you]\nrole = \"CTO\"\ncompany_description = \"\"\n"},
  };
  for (const auto& c : cases) {
    auto r = read_section<AboutYouConfig>(c.text, "about_you");
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(written(*r, "about_you"), c.saved) << c.text;
    expect_round_trip(*r, "about_you");
  }
  auto company = read_section<AboutYouConfig>("[about_you]\ncompany = \"Acme\"\n", "about_you");
  ASSERT_TRUE(company);
  EXPECT_EQ(*company, (AboutYouConfig{std::nullopt, "Acme", std::nullopt}));
}

TEST(CopilotSection, EmptyTableTakesDefaultsAndSavesSixteenKeys) {
  auto r = read_section<CopilotConfig>("[copilot]\n", "copilot");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, CopilotConfig{});
  EXPECT_EQ(written(*r, "copilot"),
            "[copilot]\n"
            "enabled = false\n"
            "surface = \"tui\"\n"
            "mode = \"generic\"\n"
            "fast_provider = \"auto-local\"\n"
            "fast_model = \"qwen3.5:4b\"\n"
            "allow_cloud = false\n"
            "arming_behavior = \"ask-each-meeting\"\n"
            "critical_notifications_only = true\n"
            "onboarding_seen = false\n"
            "nudge_ttl_ms = 12000\n"
            "target_latency_ms = 5000\n"
            "history_grounding = true\n"
            "live_partials = true\n"
            "partial_debounce_ms = 250\n"
            "depth_refresh_secs = 60\n"
            "grounding_refresh_secs = 15\n");

  auto enabled = read_section<CopilotConfig>("[copilot]\nenabled = true\nprovider = \"openai\"\n", "copilot");
  ASSERT_TRUE(enabled);
  CopilotConfig want;
  want.enabled = true;
  EXPECT_EQ(*enabled, want);
}

TEST(CopilotSection, ArmingBehaviorForms) {
  struct Case {
    std::string value;
    std::optional<ArmingBehavior> want;
    std::string error;
  };
  const Case cases[] = {
      {"\"automatic\"", ArmingBehavior::Automatic, ""},
      {"\"off\"", ArmingBehavior::Off, ""},
      {"{ automatic = {} }", ArmingBehavior::Automatic, ""},
      {"\"Automatic\"", std::nullopt,
       "unknown variant `Automatic`, expected one of `automatic`, `ask-each-meeting`, `off`"},
      {"\"ask each meeting\"", std::nullopt,
       "unknown variant `ask each meeting`, expected one of `automatic`, `ask-each-meeting`, `off`"},
      {"1", std::nullopt, "wanted string or table"},
      {"false", std::nullopt, "wanted string or table"},
      {"{ automatic = {}, off = {} }", std::nullopt, "wanted exactly 1 element, more than 1 element"},
  };
  for (const auto& c : cases) {
    std::string text = "[copilot]\narming_behavior = " + c.value + "\n";
    if (!c.want) {
      EXPECT_EQ(read_failure<CopilotConfig>(text, "copilot"), c.error + " at arming_behavior");
      continue;
    }
    auto r = read_section<CopilotConfig>(text, "copilot");
    ASSERT_TRUE(r) << c.value << ": " << r.error().message;
    EXPECT_EQ(r->arming_behavior, *c.want);
    std::string saved = written(*r, "copilot");
    std::string line = "\narming_behavior = \"" + std::string(schema::enum_form(*c.want)) + "\"\n";
    EXPECT_NE(saved.find(line), std::string::npos) << saved;
  }
}

TEST(CopilotSection, MeetingGoalAndRoundTrip) {
  auto r = read_section<CopilotConfig>("[copilot]\nmeeting_goal = \"\"\n", "copilot");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->meeting_goal, std::optional<std::string>(""));
  EXPECT_NE(written(*r, "copilot").find("\nallow_cloud = false\nmeeting_goal = \"\"\narming_behavior"),
            std::string::npos);

  CopilotConfig c;
  c.enabled = true;
  c.surface = "desktop";
  c.mode = "sales";
  c.fast_provider = "openai";
  c.fast_model = "";
  c.allow_cloud = true;
  c.meeting_goal = "Agree on the launch date\nand owners";
  c.arming_behavior = ArmingBehavior::Off;
  c.critical_notifications_only = false;
  c.onboarding_seen = true;
  c.nudge_ttl_ms = 0;
  c.target_latency_ms = 1;
  c.history_grounding = false;
  c.live_partials = false;
  c.partial_debounce_ms = 2;
  c.depth_refresh_secs = 3;
  c.grounding_refresh_secs = 4;
  expect_round_trip(c, "copilot");
}

}  // namespace
}  // namespace orvane::config
