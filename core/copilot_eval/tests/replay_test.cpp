#include "orvane/copilot_eval/replay.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot_eval/loader.hpp"
#include "orvane/copilot_eval/scoring.hpp"
#include "orvane/copilot_eval/scripted.hpp"

namespace replay_test {

using namespace orvane::copilot_eval;
namespace copilot = orvane::copilot;

TEST(BuiltinSuite, AcceleratedRunPassesItsBaseline) {
  auto fixtures = load_builtin_fixtures();
  ASSERT_TRUE(fixtures) << fixtures.error().text();
  auto report = run_suite(*fixtures, EvalMode::Accelerated);
  ASSERT_TRUE(report) << report.error().text();
  for (const auto& failure : report->summary.baseline_failures) ADD_FAILURE() << failure;
  EXPECT_TRUE(report->summary.baseline_passed);
  EXPECT_EQ(report->summary.fixtures, 9u);
  const std::string table = render_report_table(*report);
  EXPECT_TRUE(table.ends_with("baseline: PASS\n")) << table;

  const auto json = orvane::json::write(*report);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"suite_version", "fixed_seed", "mode", "provider", "fixtures", "summary",
                                            "thresholds"}));
  EXPECT_EQ(json.at("mode"), "accelerated");
  EXPECT_EQ(json.at("fixed_seed"), 22327053576455425u);
  EXPECT_EQ(json.at("fixtures").size(), 9u);
  EXPECT_EQ(json.at("fixtures")[4].at("policy").at("mode"), "decision");
  EXPECT_EQ(json.at("summary").at("latency").size(), 8u);
}

EvalFixture one_utterance(std::string text, std::uint64_t duration_ms) {
  EvalFixture f;
  f.schema_version = 1;
  f.id = "timeline";
  f.goal = "g";
  f.synthesize_partials = true;
  FixtureUtterance u;
  u.utterance_sequence = 1;
  u.offset_ms = 1000;
  u.duration_ms = duration_ms;
  u.final_text = std::move(text);
  f.transcript = {u};
  return f;
}

TEST(Timeline, SynthesizedPartials) {
  struct Case {
    const char* text;
    std::uint64_t duration_ms;
    std::vector<std::string> partials;
  };
  const Case cases[] = {
      {"three words only", 5000, {}},
      {"four words but short", 599, {}},
      // 45 % and 72 % of four words are 2 and 3; 90 % would be 4, held to 3 and dropped.
      {"four words long enough", 600, {"four words", "four words long"}},
      {"one two three four five six seven eight nine ten",
       10'000,
       {"one two three four five", "one two three four five six seven eight",
        "one two three four five six seven eight nine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const EvalFixture f = one_utterance(c.text, c.duration_ms);
    const auto partials = synthesize_partials(f, f.transcript[0]);
    std::vector<std::string> texts;
    std::uint64_t previous = f.transcript[0].offset_ms;
    for (const auto& p : partials) {
      texts.push_back(p.text);
      EXPECT_GT(p.at_ms, previous);
      previous = p.at_ms;
    }
    EXPECT_EQ(texts, c.partials);
  }
}

TEST(Timeline, OrderedByDeliveryThenUtteranceThenRevision) {
  EvalFixture f = one_utterance("x", 500);
  f.synthesize_partials = false;
  FixtureUtterance second = f.transcript[0];
  second.utterance_sequence = 2;
  second.offset_ms = 1200;
  second.duration_ms = 300;  // ends with the first
  f.transcript[0].partials = {{1100, "a"}, {1200, "b"}};
  f.transcript.insert(f.transcript.begin(), second);  // listed first, sorted second
  const auto updates = build_timeline(f);
  ASSERT_EQ(updates.size(), 4u);
  struct Expect {
    std::uint64_t utterance, revision, delivered_ms;
    orvane::copilot::UpdateKind kind;
  };
  const Expect expected[] = {
      {1, 1, 1115, orvane::copilot::UpdateKind::Partial},
      {1, 2, 1215, orvane::copilot::UpdateKind::Partial},
      {1, 3, 1515, orvane::copilot::UpdateKind::Final},
      {2, 1, 1515, orvane::copilot::UpdateKind::Final},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(updates[i].utterance_sequence, expected[i].utterance);
    EXPECT_EQ(updates[i].revision, expected[i].revision);
    EXPECT_EQ(updates[i].delivered_ms, expected[i].delivered_ms);
    EXPECT_EQ(updates[i].update_kind, expected[i].kind);
    EXPECT_EQ(updates[i].sequence, i + 1);
  }
  EXPECT_EQ(updates[1].elapsed_ms, 200u);
  EXPECT_EQ(updates[1].partial_ms, 1208u);
  EXPECT_EQ(updates[2].elapsed_ms, 500u);
}

TEST(Replay, AnUpdateDueAtAModelDeadlineGoesFirst) {
  EvalFixture f = one_utterance("The first final arrives here.", 1000);
  f.synthesize_partials = false;
  f.transcript[0].offset_ms = 0;  // its final is delivered at 1015 ms
  FixtureUtterance second = f.transcript[0];
  second.utterance_sequence = 2;
  second.offset_ms = 1000;
  second.duration_ms = 100;  // delivered at 1115 ms, the first answer's deadline
  f.transcript.push_back(second);
  MockRule answer;
  answer.cue.utterance_sequence = 1;
  answer.completion_ms = 100;
  answer.draft = orvane::copilot::NudgeDraft{orvane::copilot::NudgeKind::Say, "Say it now.", "chip"};
  f.mock_script = {answer};
  auto replay = replay_fixture(f, EvalMode::Accelerated);
  ASSERT_TRUE(replay) << replay.error().text();
  // The second final superseded the first before its answer was due: nothing shown.
  EXPECT_TRUE(replay->nudges.empty());
  f.transcript[1].offset_ms = 1001;  // one millisecond after the deadline: the answer is shown
  auto later = replay_fixture(f, EvalMode::Accelerated);
  ASSERT_TRUE(later) << later.error().text();
  ASSERT_EQ(later->nudges.size(), 1u);
  EXPECT_EQ(later->nudges[0].evidence_revision, 1u);
}

// Says it started, then never answers until the runner gives up on it.
class SilentModel final : public orvane::copilot_coach::CopilotModel {
 public:
  SilentModel(std::shared_ptr<const ScriptedCopilotModel> inner, std::shared_ptr<SignalChannel> signals)
      : inner_(std::move(inner)), signals_(std::move(signals)) {}
  std::string provider_id() const override { return inner_->provider_id(); }
  std::string model_name() const override { return inner_->model_name(); }
  std::expected<void, orvane::copilot_coach::ModelError> prewarm() const override { return {}; }
  std::expected<orvane::copilot::NudgeDraft, orvane::copilot_coach::ModelError> stream_structured(
      const orvane::copilot::CopilotRequest& request, const orvane::copilot_coach::CancelFlag& cancel,
      const orvane::copilot_coach::StreamSink&) const override {
    signals_->send(mock_signal::ModelStarted{request.evidence_revision, std::nullopt, 1});
    while (!orvane::copilot_coach::cancel_requested(cancel)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unexpected(orvane::copilot_coach::ModelError::cancelled());
  }
  orvane::copilot_coach::ProviderHealth health() const override { return inner_->health(); }
  orvane::copilot_coach::ModelLocality locality() const override { return inner_->locality(); }
  std::uint64_t context_tokens() const override { return inner_->context_tokens(); }

 private:
  std::shared_ptr<const ScriptedCopilotModel> inner_;
  std::shared_ptr<SignalChannel> signals_;
};

TEST(Replay, AModelThatNeverAnswersStallsNamingTheWait) {
  EvalFixture f = one_utterance("Routine words only here.", 1000);
  ReplayOptions options;  // the real two seconds
  options.wrap_model = [](auto inner, auto signals) { return std::make_shared<SilentModel>(inner, signals); };
  const auto started = std::chrono::steady_clock::now();
  auto replay = replay_fixture(f, EvalMode::Accelerated, options);
  ASSERT_FALSE(replay);
  EXPECT_GE(std::chrono::steady_clock::now() - started, replay_wait);
  EXPECT_EQ(replay.error().kind, EvalErrorKind::RunnerStalled);
  EXPECT_EQ(replay.error().text(), "copilot eval runner stalled while waiting for model completion for revision 1");
}

TEST(Replay, ScriptedFeedbackWaitsForItsNudge) {
  // Undismissed, the nagging fixture's repeat is not held back: three nudges. A rating
  // of the fourth is never due, and the replay does not wait for it.
  auto suite = load_builtin_fixtures();
  ASSERT_TRUE(suite);
  EvalFixture f = suite->back();
  f.feedback = {{4, FeedbackRating::Helpful}};
  auto run = run_fixture(f, EvalMode::Accelerated);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->report.nudges.size(), 3u);
  EXPECT_EQ(run->report.policy.helpful, 0u);
  f.feedback = {{3, FeedbackRating::Helpful}};
  auto rated = run_fixture(f, EvalMode::Accelerated);
  ASSERT_TRUE(rated) << rated.error().text();
  EXPECT_EQ(rated->report.policy.helpful, 1u);
}

}  // namespace replay_test
