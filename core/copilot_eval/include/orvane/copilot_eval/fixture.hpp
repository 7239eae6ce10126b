// One scripted meeting of the coach evaluation: its transcript with the timing of
// partial and final updates, the labels that say where a nudge is wanted and where
// not, the scripted model's answers and the scripted ratings. Fixtures are only ever
// read (files of the user's or the built-in suite), never written; the relations
// between values are checked after reading, by the loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/record.hpp"
#include "orvane/copilot/records.hpp"
#include "orvane/copilot_coach/nudge_policy.hpp"

namespace orvane::copilot_eval {

// A user's rating of a delivered nudge: the coach policy's own enumeration.
using FeedbackRating = copilot_coach::NudgeFeedback;

enum class ContentOrigin : std::uint8_t { Synthetic, Public, Redacted };

struct FixturePartial {
  std::uint64_t at_ms = 0;  // on the fixture's timeline, not relative to the utterance
  std::string text;

  static const json::Record<FixturePartial>& json_record();
};

struct FixtureUtterance {
  std::uint64_t utterance_sequence = 0;
  std::string source = "synthetic-fixture";
  std::uint64_t offset_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string final_text;
  std::vector<FixturePartial> partials;

  static const json::Record<FixtureUtterance>& json_record();
};

struct OpportunityLabel {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;                // inclusive
  std::optional<copilot::NudgeKind> kind;  // none: any kind
  std::vector<std::string> match_any;

  static const json::Record<OpportunityLabel>& json_record();
};

struct NoOpportunityRange {
  std::string id;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;  // both ends inside

  static const json::Record<NoOpportunityRange>& json_record();
};

struct RevisionReversal {
  std::uint64_t utterance_sequence = 0;
  std::string from_contains;
  std::string to_contains;

  static const json::Record<RevisionReversal>& json_record();
};

struct StrategyExpectation {
  std::vector<std::string> open_threads;
  std::vector<std::string> unmet_goal_items;
  std::vector<std::string> unresolved_objections;
  std::vector<std::string> steer_toward;
  std::vector<copilot::StrategyRefreshReason> refresh_reasons;

  static const json::Record<StrategyExpectation>& json_record();
};

struct ModePolicyExpectation {
  std::uint64_t expected_nudges = 0;
  std::uint32_t expected_filtered_by_mode = 0;

  static const json::Record<ModePolicyExpectation>& json_record();
};

struct FeedbackExpectation {
  std::uint32_t expected_feedback = 0;
  std::uint32_t min_filtered_by_cadence = 0;
  std::uint64_t min_effective_interval_ms = 0;

  static const json::Record<FeedbackExpectation>& json_record();
};

struct FixtureLabels {
  std::vector<OpportunityLabel> opportunities;
  std::vector<NoOpportunityRange> no_opportunity_ranges;
  std::vector<RevisionReversal> revision_reversals;
  std::optional<StrategyExpectation> strategy;
  std::vector<std::uint64_t> topic_shift_utterances;
  std::optional<ModePolicyExpectation> mode_policy;
  std::optional<FeedbackExpectation> feedback;

  static const json::Record<FixtureLabels>& json_record();
};

// Every key optional; an absent key sets no condition.
struct MockCue {
  std::optional<copilot::UpdateKind> update_kind;
  std::optional<std::uint64_t> utterance_sequence;
  std::optional<std::string> text_contains;
  std::optional<copilot::MeetingMode> mode;
  std::optional<std::string> strategy_contains;

  static const json::Record<MockCue>& json_record();
};

struct MockRule {
  MockCue cue;
  std::optional<std::uint64_t> first_token_ms;  // delays from the request, logical time
  std::uint64_t completion_ms = 0;
  std::optional<copilot::NudgeDraft> draft;  // none: the scripted model's default Hold

  static const json::Record<MockRule>& json_record();
};

struct MockStrategyCue {
  std::optional<std::string> text_contains;  // in the newest final of the refresh
  std::optional<copilot::StrategyRefreshReason> reason;

  static const json::Record<MockStrategyCue>& json_record();
};

struct MockStrategyRule {
  MockStrategyCue cue;
  // The four lists of the state, as a model answers them; the scripted model cleans
  // them for the refresh's evidence revision.
  copilot::StrategyStateDraft state;

  static const json::Record<MockStrategyRule>& json_record();
};

struct FixtureFeedback {
  std::uint64_t after_nudge = 0;  // ordinal of the delivered nudge, from 1
  FeedbackRating rating = FeedbackRating::Dismissed;

  static const json::Record<FixtureFeedback>& json_record();
};

struct EvalFixture {
  std::uint32_t schema_version = 0;
  std::string id;
  std::string description;
  ContentOrigin content_origin = ContentOrigin::Synthetic;
  std::string goal;
  copilot::MeetingMode mode = copilot::MeetingMode::Generic;
  bool synthesize_partials = false;
  std::vector<FixtureUtterance> transcript;
  FixtureLabels labels;
  std::vector<MockRule> mock_script;
  std::vector<MockStrategyRule> strategy_script;
  std::vector<FixtureFeedback> feedback;

  static const json::Record<EvalFixture>& json_record();
};

// One whole fixture text; the failure's message ends with " at line {} column {}".
json::Read<EvalFixture> read_fixture(std::string_view text);

}  // namespace orvane::copilot_eval

namespace orvane::json {

template <>
struct EnumForms<copilot_eval::ContentOrigin> {
  static constexpr std::array<std::string_view, 3> forms = {"synthetic", "public", "redacted"};
};

}  // namespace orvane::json
