#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/pipeline/extraction.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

using note::markdown::IntentKind;
using note::markdown::ProcessingWarning;

TEST(ActionItemsFromLines, MarkersOwnersAndNotes) {
  const std::vector<std::string> lines = {"@Dana: send the deck by Friday [12:04]", "Review budget",
                                          "@Dana: write the memo [note]", "[0:05]"};
  const auto items = action_items_from_lines(lines);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (ActionItem{"Dana", "send the deck by Friday", "Friday", "open", std::nullopt}));
  EXPECT_EQ(items[1], (ActionItem{"unassigned", "Review budget", std::nullopt, "open", std::nullopt}));
  EXPECT_EQ(items[2], (ActionItem{"unassigned", "write the memo", std::nullopt, "open", "notes"}));
  EXPECT_EQ(items[3].task, "");  // a line of markers only still gives a record

  const std::vector<std::string> decisions = {"Pricing stays at tier two [3:10]", "[1:00]"};
  const auto read = decisions_from_lines(decisions);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].text, "Pricing stays at tier two");
  EXPECT_EQ(read[0].topic, "pricing stays tier two");
  EXPECT_EQ(read[1].text, "");
}

TEST(ExtractIntents, KindsInOrder) {
  note::StructuredSummary summary;
  summary.action_items = {"@Dana: send it", "Book the room"};
  summary.decisions = {"Ship in May"};
  summary.open_questions = {"@: who pays? [2:00]", "@Dana review"};
  summary.commitments = {"@Dana: send the deck by Friday EOD."};
  const auto intents = extract_intents(summary);
  ASSERT_EQ(intents.size(), 6u);
  EXPECT_EQ(intents[0], (Intent{IntentKind::ActionItem, "send it", "Dana", "open", std::nullopt}));
  EXPECT_EQ(intents[1].who, std::nullopt);  // "unassigned" is nobody
  EXPECT_EQ(intents[2], (Intent{IntentKind::Decision, "Ship in May", std::nullopt, "decided", std::nullopt}));
  EXPECT_EQ(intents[3], (Intent{IntentKind::OpenQuestion, "who pays?", std::nullopt, "open", std::nullopt}));
  EXPECT_EQ(intents[4], (Intent{IntentKind::OpenQuestion, "@Dana review", std::nullopt, "open", std::nullopt}));
  EXPECT_EQ(intents[5], (Intent{IntentKind::Commitment, "send the deck by Friday EOD.", "Dana", "open", "Friday EOD"}));

  // The words for nobody own no intent.
  note::StructuredSummary nobody;
  nobody.action_items = {"@TBD: pick a venue"};
  nobody.open_questions = {"@N/A: who pays?"};
  nobody.commitments = {"@unassigned: send notes"};
  for (const Intent& intent : extract_intents(nobody)) EXPECT_EQ(intent.who, std::nullopt) << intent.what;
}

// An action item the answer ticked is done in the front matter and in its intent, even
// after a later step gave its line a marker.
TEST(ExtractIntents, TickedActionItemIsDone) {
  note::StructuredSummary summary;
  summary.action_items = {"@Dana: send it [1:02]", "Book the room"};
  summary.done_action_items = {"@Dana: send it"};
  const auto items = extract_action_items(summary);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].status, "done");
  EXPECT_EQ(items[1].status, "open");
  EXPECT_EQ(extract_intents(summary)[0].status, "done");
}

TEST(StructuredTags, MemosOnlyAtMostEight) {
  note::markdown::EntityLinks entities;
  entities.people = {{"dana", "Dana", {}}, {"dana", "Dana", {}}, {"lee", "Lee", {}}, {"kim", "Kim", {}}};
  entities.projects = {{"alpha", "alpha", {}}, {"beta", "beta", {}}};
  std::vector<Decision> decisions(4);
  decisions[0].topic = "Launch Date!";
  decisions[3].topic = "never looked at";
  const std::vector<Intent> intents = {{IntentKind::Commitment, "x", {}, "open", {}}};
  const auto tags = derive_structured_tags(note::markdown::ContentType::Memo, "the", "My Phone", entities, decisions, intents);
  EXPECT_EQ(tags, (std::vector<std::string>{"memo", "source:", "device:my-phone", "has-actions", "has-decisions",
                                            "person:dana", "person:lee", "topic:launch-date"}));
  EXPECT_TRUE(derive_structured_tags(note::markdown::ContentType::Meeting, "x", "y", entities, decisions, intents).empty());

  const std::vector<Intent> questions = {{IntentKind::OpenQuestion, "x", {}, "open", {}},
                                         {IntentKind::Decision, "y", {}, "decided", {}}};
  const auto memo = derive_structured_tags(note::markdown::ContentType::Memo, std::nullopt, "the", {}, {}, questions);
  EXPECT_EQ(memo, std::vector<std::string>{"memo"});  // no device tag from an empty key, no has-actions
}

TEST(NameSummaryFailure, OnlyFailedSummaryWarnings) {
  std::vector<ProcessingWarning> warnings = {{"summarize", "summarize_failed", 300, "old"},
                                             {"summarize", "summary_coverage_incomplete", {}, "kept"},
                                             {"diarize", "summarize_failed", {}, "kept"}};
  auto unchanged = warnings;
  name_summary_failure(unchanged, std::nullopt);
  EXPECT_EQ(unchanged, warnings);

  name_summary_failure(warnings, summarize::SummaryFailure{"summary.timeout", {}, "slow"});
  EXPECT_EQ(warnings[0], (ProcessingWarning{"summarize", "summary.timeout", 300,
                                            "The summary provider took too long to answer. Try again in a few minutes."}));
  EXPECT_EQ(warnings[1].message, "kept");
  EXPECT_EQ(warnings[2].message, "kept");

  std::vector<ProcessingWarning> unknown = {{"summarize", "summarize_failed", {}, {}}};
  name_summary_failure(unknown, summarize::SummaryFailure{"summary.nonsense", {}, ""});
  EXPECT_EQ(unknown[0].message, "Something went wrong. Pellum saved the details.");
}

// The unnamed provider reads as a phrase wherever the sentence puts it, and the command
// line's sentences name the setting and the key's variable instead of a settings page.
TEST(NameSummaryFailure, WordingForEachSurface) {
  using base::error::MessageSurface;
  struct Case {
    std::string code;
    MessageSurface surface;
    std::string key;
    std::string message;
  };
  const Case cases[] = {
      {"summary.key_missing", MessageSurface::Desktop, "",
       "Your summary provider key isn’t available to Pellum right now. Reconnect it in Summary settings."},
      {"summary.key_corrupt", MessageSurface::Desktop, "",
       "Pellum couldn’t read your saved summary provider key’s data. Replace it in Summary settings."},
      {"network.offline", MessageSurface::Desktop, "",
       "Pellum couldn’t reach the summary provider. Check your connection, then Retry."},
      {"summary.key_invalid", MessageSurface::Desktop, "",
       "The summary provider rejected your API key. Reconnect it in Summary settings."},
      {"summary.key_missing", MessageSurface::CommandLine, "ANTHROPIC_API_KEY",
       "Your summary provider key isn’t available to Pellum. Set ANTHROPIC_API_KEY, or choose another "
       "[summarization] engine in config.toml."},
      {"summary.failed", MessageSurface::CommandLine, "OPENAI_API_KEY",
       "Pellum couldn’t write notes for this meeting. Try again, or check [summarization] engine in config.toml."},
      {"summary.timeout", MessageSurface::CommandLine, "OPENAI_API_KEY",
       "The summary provider took too long to answer. Try again in a few minutes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<ProcessingWarning> warnings = {{"summarize", "summarize_failed", {}, "old"}};
    name_summary_failure(warnings, summarize::SummaryFailure{c.code, {}, ""}, c.surface, c.key);
    EXPECT_EQ(warnings[0].message, c.message);
    EXPECT_EQ(warnings[0].reason, c.code);
  }
  config::SummarizationConfig settings;
  EXPECT_EQ(summary_key_variable(settings, "mistral"), "MISTRAL_API_KEY");
  EXPECT_EQ(summary_key_variable(settings, "openai-compatible"), "ORVANE_OPENAI_COMPATIBLE_API_KEY");
  settings.openai_compatible_api_key_env = "MY_GATEWAY_KEY";
  EXPECT_EQ(summary_key_variable(settings, "openai-compatible"), "MY_GATEWAY_KEY");
}

TEST(SummaryHealthAndCoverage, Table) {
  EXPECT_EQ(pellum_ai_health(std::nullopt, true, "openai:gpt"), std::nullopt);
  summarize::PellumAiOutcome written;
  written.written = true;
  EXPECT_EQ(pellum_ai_health(written, false, "x"), std::nullopt);
  EXPECT_EQ(pellum_ai_health(written, true, "x")->model, "pellum-ai:gateway");
  written.model = "m1";
  EXPECT_EQ(pellum_ai_health(written, true, "x")->model, "pellum-ai:m1");
  const auto fell_back = pellum_ai_health(summarize::PellumAiOutcome{}, true, "openai:gpt");
  EXPECT_EQ(fell_back->model, "openai:gpt");
  EXPECT_EQ(fell_back->status, "ok");

  note::StructuredSummary summary;
  summary.text = "Body.";
  const std::string plain = format_summary_with_coverage(summary, std::nullopt);
  const std::string covered = format_summary_with_coverage(
      summary, summarize::SummaryCoverage{.complete = false, .transcript_bytes = 10, .notes_bytes = 2,
                                          .source_chunks = 4, .completed_chunks = 3, .detail = "Partial."});
  EXPECT_EQ(covered, plain + "\n\n> Agent input coverage: incomplete. 3/4 source chunks; 10 transcript bytes and 2 "
                             "user-note bytes. Partial.\n");
}

TEST(MapItemSpeakers, LabelsBecomeNames) {
  const std::vector<note::markdown::SpeakerAttribution> map = {
      {"SPEAKER_1", "Dana", note::markdown::AttributionConfidence::Medium, "llm"}};
  const auto items = map_item_speakers(
      std::vector<ActionItem>{{"speaker_1", "a", {}, "open", {}}, {"SPEAKER_2 (Lee)", "b", {}, "open", {}},
                              {"SPEAKER_3", "c", {}, "open", {}}, {"Kim", "d", {}, "open", {}}},
      map);
  EXPECT_EQ(items[0].assignee, "Dana");
  EXPECT_EQ(items[1].assignee, "Lee");
  EXPECT_EQ(items[2].assignee, "SPEAKER_3");
  EXPECT_EQ(items[3].assignee, "Kim");
  EXPECT_EQ(resolve_speaker_reference("Speaker 1", map, true), "Dana (SPEAKER_1)");

  const auto intents = map_item_speakers(std::vector<Intent>{{IntentKind::Commitment, "x", "SPEAKER_1", "open", {}},
                                                             {IntentKind::Commitment, "y", {}, "open", {}}},
                                         map);
  EXPECT_EQ(intents[0].who, "Dana");
  EXPECT_EQ(intents[1].who, std::nullopt);
}

}  // namespace
}  // namespace orvane::pipeline

namespace orvane::pipeline {
namespace {

std::vector<nlohmann::json> step_lines(const std::filesystem::path& data) {
  std::ifstream in(data / "logs" / "orvane.log");
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(ApplySummary, FillsTheSlotsAndLogsEachStep) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", (dir / "data").string());
  note::StructuredSummary summary;
  summary.text = "Body.";
  summary.action_items = {"@Dana: send it [0:05]"};
  summary.decisions = {"Ship in May"};
  summary.participants = {"Dana"};
  SummarySlots slots;
  slots.action_items = {{"old", "old", {}, "open", {}}};
  apply_summary(summary, std::nullopt, "openai:gpt", "/orvane-private-audio/00112233445566778899aabbccddeeff.wav", true,
                slots);
  EXPECT_EQ(slots.action_items.size(), 1u);
  EXPECT_EQ(slots.action_items[0].assignee, "Dana");
  EXPECT_EQ(slots.decisions.size(), 1u);
  EXPECT_EQ(slots.intents.size(), 2u);
  EXPECT_EQ(slots.participants, std::vector<std::string>{"Dana"});
  EXPECT_EQ(slots.formatted_summary, format_summary_with_coverage(summary, std::nullopt));
  EXPECT_EQ(slots.summary, summary);

  const auto lines = step_lines(dir / "data");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["step"], "action_items");
  EXPECT_EQ(lines[0]["file"], "private-audio");  // a capability path is never logged
  EXPECT_EQ(lines[0]["extra"]["outcome"], "ok");
  EXPECT_EQ(lines[0]["extra"]["mode"], "openai:gpt");
  EXPECT_EQ(lines[0]["extra"]["count"], 1);
  EXPECT_EQ(lines[0]["extra"]["input_chars"], summary_signal_chars(summary));
  EXPECT_EQ(lines[0]["extra"]["output_chars"], action_items_json_len(slots.action_items));
  EXPECT_EQ(lines[1]["step"], "intent_extract");
  EXPECT_EQ(lines[1]["extra"]["count"], 2);

  const nlohmann::json not_an_object = nullptr;
  log_structured_llm_step("entity_extract", "/a.wav", std::chrono::steady_clock::now(),
                          {"m", &not_an_object, "empty", 0, 0});
  const auto more = step_lines(dir / "data");
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[2]["extra"].size(), 4u);
  EXPECT_EQ(more[2]["extra"]["outcome"], "empty");
}

}  // namespace
}  // namespace orvane::pipeline
