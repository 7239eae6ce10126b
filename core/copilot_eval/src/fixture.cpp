// The fixture's record tables: one per record, keys in declaration order, read by the
// shared record kit (object or array shape, duplicates and missing keys refused).
#include "orvane/copilot_eval/fixture.hpp"

#include <array>

#include "orvane/base/json/reader.hpp"

namespace orvane::copilot_eval {

namespace {

// The refresh reasons by the names a fixture spells them, in declaration order.
struct RefreshReasonCodec {
  static constexpr std::array<std::string_view, 4> forms = {"initial", "cadence", "topic_shift", "decisive_final"};
  static json::Read<copilot::StrategyRefreshReason> read(json::Reader& r) {
    auto index = json::read_unit_enum(r, forms);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<copilot::StrategyRefreshReason>(*index);
  }
  static void write_into(copilot::StrategyRefreshReason v, json::Json& out) {
    json::detail::set_string(out, forms[static_cast<std::size_t>(v)]);
  }
};

}  // namespace

const json::Record<FixturePartial>& FixturePartial::json_record() {
  static const json::Record<FixturePartial> r{"FixturePartial",
                                              {
                                                  json::required("at_ms", &FixturePartial::at_ms),
                                                  json::required("text", &FixturePartial::text),
                                              }};
  return r;
}

const json::Record<FixtureUtterance>& FixtureUtterance::json_record() {
  static const json::Record<FixtureUtterance> r{
      "FixtureUtterance",
      {
          json::required("utterance_sequence", &FixtureUtterance::utterance_sequence),
          json::defaulted("source", &FixtureUtterance::source),
          json::required("offset_ms", &FixtureUtterance::offset_ms),
          json::required("duration_ms", &FixtureUtterance::duration_ms),
          json::required("final_text", &FixtureUtterance::final_text),
          json::defaulted("partials", &FixtureUtterance::partials),
      }};
  return r;
}

const json::Record<OpportunityLabel>& OpportunityLabel::json_record() {
  static const json::Record<OpportunityLabel> r{"OpportunityLabel",
                                                {
                                                    json::required("id", &OpportunityLabel::id),
                                                    json::required("start_ms", &OpportunityLabel::start_ms),
                                                    json::required("end_ms", &OpportunityLabel::end_ms),
                                                    json::optional_defaulted("kind", &OpportunityLabel::kind),
                                                    json::defaulted("match_any", &OpportunityLabel::match_any),
                                                }};
  return r;
}

const json::Record<NoOpportunityRange>& NoOpportunityRange::json_record() {
  static const json::Record<NoOpportunityRange> r{"NoOpportunityRange",
                                                  {
                                                      json::required("id", &NoOpportunityRange::id),
                                                      json::required("start_ms", &NoOpportunityRange::start_ms),
                                                      json::required("end_ms", &NoOpportunityRange::end_ms),
                                                  }};
  return r;
}

const json::Record<RevisionReversal>& RevisionReversal::json_record() {
  static const json::Record<RevisionReversal> r{
      "RevisionReversal",
      {
          json::required("utterance_sequence", &RevisionReversal::utterance_sequence),
          json::required("from_contains", &RevisionReversal::from_contains),
          json::required("to_contains", &RevisionReversal::to_contains),
      }};
  return r;
}

const json::Record<StrategyExpectation>& StrategyExpectation::json_record() {
  static const json::Record<StrategyExpectation> r{
      "StrategyExpectation",
      {
          json::defaulted("open_threads", &StrategyExpectation::open_threads),
          json::defaulted("unmet_goal_items", &StrategyExpectation::unmet_goal_items),
          json::defaulted("unresolved_objections", &StrategyExpectation::unresolved_objections),
          json::defaulted("steer_toward", &StrategyExpectation::steer_toward),
          json::defaulted<json::ListCodec<RefreshReasonCodec>>("refresh_reasons",
                                                               &StrategyExpectation::refresh_reasons),
      }};
  return r;
}

const json::Record<ModePolicyExpectation>& ModePolicyExpectation::json_record() {
  static const json::Record<ModePolicyExpectation> r{
      "ModePolicyExpectation",
      {
          json::required("expected_nudges", &ModePolicyExpectation::expected_nudges),
          json::required("expected_filtered_by_mode", &ModePolicyExpectation::expected_filtered_by_mode),
      }};
  return r;
}

const json::Record<FeedbackExpectation>& FeedbackExpectation::json_record() {
  static const json::Record<FeedbackExpectation> r{
      "FeedbackExpectation",
      {
          json::required("expected_feedback", &FeedbackExpectation::expected_feedback),
          json::required("min_filtered_by_cadence", &FeedbackExpectation::min_filtered_by_cadence),
          json::required("min_effective_interval_ms", &FeedbackExpectation::min_effective_interval_ms),
      }};
  return r;
}

const json::Record<FixtureLabels>& FixtureLabels::json_record() {
  static const json::Record<FixtureLabels> r{
      "FixtureLabels",
      {
          json::defaulted("opportunities", &FixtureLabels::opportunities),
          json::defaulted("no_opportunity_ranges", &FixtureLabels::no_opportunity_ranges),
          json::defaulted("revision_reversals", &FixtureLabels::revision_reversals),
          json::optional_defaulted("strategy", &FixtureLabels::strategy),
          json::defaulted("topic_shift_utterances", &FixtureLabels::topic_shift_utterances),
          json::optional_defaulted("mode_policy", &FixtureLabels::mode_policy),
          json::optional_defaulted("feedback", &FixtureLabels::feedback),
      }};
  return r;
}

const json::Record<MockCue>& MockCue::json_record() {
  static const json::Record<MockCue> r{"MockCue",
                                       {
                                           json::optional_defaulted("update_kind", &MockCue::update_kind),
                                           json::optional_defaulted("utterance_sequence", &MockCue::utterance_sequence),
                                           json::optional_defaulted("text_contains", &MockCue::text_contains),
                                           json::optional_defaulted("mode", &MockCue::mode),
                                           json::optional_defaulted("strategy_contains", &MockCue::strategy_contains),
                                       }};
  return r;
}

const json::Record<MockRule>& MockRule::json_record() {
  static const json::Record<MockRule> r{"MockRule",
                                        {
                                            json::required("cue", &MockRule::cue),
                                            json::optional_defaulted("first_token_ms", &MockRule::first_token_ms),
                                            json::required("completion_ms", &MockRule::completion_ms),
                                            json::optional_defaulted("draft", &MockRule::draft),
                                        }};
  return r;
}

const json::Record<MockStrategyCue>& MockStrategyCue::json_record() {
  static const json::Record<MockStrategyCue> r{
      "MockStrategyCue",
      {
          json::optional_defaulted("text_contains", &MockStrategyCue::text_contains),
          json::optional_defaulted<json::OptionalCodec<RefreshReasonCodec>>("reason", &MockStrategyCue::reason),
      }};
  return r;
}

const json::Record<MockStrategyRule>& MockStrategyRule::json_record() {
  static const json::Record<MockStrategyRule> r{"MockStrategyRule",
                                                {
                                                    json::required("cue", &MockStrategyRule::cue),
                                                    json::required("state", &MockStrategyRule::state),
                                                }};
  return r;
}

const json::Record<FixtureFeedback>& FixtureFeedback::json_record() {
  static const json::Record<FixtureFeedback> r{"FixtureFeedback",
                                               {
                                                   json::required("after_nudge", &FixtureFeedback::after_nudge),
                                                   json::required("rating", &FixtureFeedback::rating),
                                               }};
  return r;
}

const json::Record<EvalFixture>& EvalFixture::json_record() {
  static const json::Record<EvalFixture> r{
      "EvalFixture",
      {
          json::required("schema_version", &EvalFixture::schema_version),
          json::required("id", &EvalFixture::id),
          json::required("description", &EvalFixture::description),
          json::required("content_origin", &EvalFixture::content_origin),
          json::required("goal", &EvalFixture::goal),
          json::defaulted("mode", &EvalFixture::mode),
          json::defaulted("synthesize_partials", &EvalFixture::synthesize_partials),
          json::required("transcript", &EvalFixture::transcript),
          json::defaulted("labels", &EvalFixture::labels),
          json::defaulted("mock_script", &EvalFixture::mock_script),
          json::defaulted("strategy_script", &EvalFixture::strategy_script),
          json::defaulted("feedback", &EvalFixture::feedback),
      }};
  return r;
}

json::Read<EvalFixture> read_fixture(std::string_view text) { return json::read<EvalFixture>(text); }

}  // namespace orvane::copilot_eval
