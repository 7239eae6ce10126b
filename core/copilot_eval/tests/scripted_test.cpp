#include "orvane/copilot_eval/scripted.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "orvane/base/timefmt.hpp"
#include "orvane/copilot_eval/text.hpp"

namespace scripted_test {

using namespace orvane::copilot_eval;
namespace copilot = orvane::copilot;
namespace coach = orvane::copilot_coach;
using namespace std::chrono_literals;

// Generous: a busy machine may be slow to run the model's thread.
constexpr auto patience = 10s;

TEST(NormalizedContains, FoldsCaseAndBlanks) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool contained;
  };
  const Case cases[] = {
      {"Budget  ownership\tis unclear", "budget ownership", true},
      {"ÉTÉ plans", "été", true},
      {"anything", "", true},
      {"anything", "  ", true},
      {"pricing owner", "pricing  owner ", true},
      {"pricingowner", "pricing owner", false},
      {"", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(normalized_contains(c.haystack, c.needle), c.contained) << c.needle;
}

TEST(LogicalClock, StartsAtTheEpochAndNeverGoesBack) {
  LogicalClock clock(EvalMode::Accelerated);
  EXPECT_EQ(orvane::base::timefmt::format_rfc3339(clock.utc_now()), "2026-01-01T00:00:00+00:00");
  const auto start = clock.monotonic_now();
  clock.advance_to(5'000);
  clock.advance_to(1'000);
  EXPECT_EQ(clock.now_us(), 5'000u);
  EXPECT_EQ(clock.monotonic_now() - start, 5ms);
  EXPECT_EQ(orvane::base::timefmt::format_rfc3339(clock.utc_now()), "2026-01-01T00:00:00.005+00:00");

  auto cancel = coach::make_cancel_flag();
  EXPECT_TRUE(clock.wait_until(5'000, *cancel));  // reached: at once
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = clock.wait_until(9'000, *cancel); });
  clock.advance_to(2'000);  // below: unchanged, yet the waiter re-checks
  clock.advance_to(9'000);
  waiter.join();
  EXPECT_TRUE(woke);
  cancel->store(true);
  EXPECT_FALSE(clock.wait_until(9'000, *cancel));   // reached, but cancelled
  EXPECT_FALSE(clock.wait_until(99'000, *cancel));  // not reached and cancelled: no hang
}

TEST(LogicalClock, RealTimeWaitsForTheWallClock) {
  const auto created = std::chrono::steady_clock::now();
  LogicalClock clock(EvalMode::RealTime);
  clock.advance_to(60'000);
  EXPECT_GE(std::chrono::steady_clock::now() - created, 60ms);
  EXPECT_EQ(clock.now_us(), 60'000u);
}

struct Harness {
  std::shared_ptr<LogicalClock> clock = std::make_shared<LogicalClock>(EvalMode::Accelerated);
  std::shared_ptr<SignalChannel> signals = std::make_shared<SignalChannel>();

  ScriptedCopilotModel model(std::vector<MockRule> rules, std::vector<MockStrategyRule> strategy = {}) {
    return ScriptedCopilotModel(std::move(rules), std::move(strategy), clock, signals);
  }
  MockSignal next() {
    auto s = signals->recv_for(patience);
    if (!s) ADD_FAILURE() << "no signal from the scripted model";
    return s.value_or(mock_signal::Completed{999});
  }
};

copilot::CopilotRequest request(std::uint64_t revision, copilot::UpdateKind kind, std::string text,
                                bool with_line = true) {
  copilot::CopilotRequest r;
  r.evidence_revision = revision;
  r.evidence_utterance_sequence = 1;
  r.evidence_utterance_revision = revision;
  r.update_kind = kind;
  if (with_line) {
    copilot::CopilotUtterance line;
    line.utterance_sequence = 1;
    line.revision = revision;
    line.update_kind = kind;
    line.text = std::move(text);
    r.transcript.push_back(line);
  }
  return r;
}

MockRule rule(std::optional<std::uint64_t> first, std::uint64_t completion, std::string say) {
  MockRule r;
  r.first_token_ms = first;
  r.completion_ms = completion;
  copilot::NudgeDraft d;
  d.kind = copilot::NudgeKind::Say;
  d.text = std::move(say);
  d.source_chip = "chip";
  r.draft = d;
  return r;
}

TEST(ScriptedModel, CancelledAfterItsFirstToken) {
  Harness h;
  auto model = h.model({rule(120, 300, "approve")});
  auto cancel = coach::make_cancel_flag();
  std::vector<std::string> deltas;
  auto call = std::async(std::launch::async, [&] {
    return model.stream_structured(
        request(4, copilot::UpdateKind::Partial, "Approve"), *cancel,
        [&](coach::StreamUpdate u) { deltas.push_back(std::get<coach::TextDelta>(u).text); });
  });
  EXPECT_EQ(h.next(), MockSignal(mock_signal::ModelStarted{4, 120'000, 300'000}));
  h.clock->advance_to(120'000);
  EXPECT_EQ(h.next(), MockSignal(mock_signal::FirstToken{4}));
  h.clock->advance_to(200'000);
  cancel->store(true);
  EXPECT_EQ(h.next(), MockSignal(mock_signal::Cancelled{4}));
  auto result = call.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "copilot model request cancelled");
  EXPECT_EQ(deltas, std::vector<std::string>{"{"});
}

TEST(ScriptedModel, RulesAnswerOnceInOrderAndUnmatchedRequestsHold) {
  Harness h;
  MockRule needs_text = rule(std::nullopt, 10, "from text");
  needs_text.cue.text_contains = "approve";
  MockRule final_only = rule(std::nullopt, 10, "final");
  final_only.cue.update_kind = copilot::UpdateKind::Final;
  auto model = h.model({needs_text, final_only});
  auto cancel = coach::make_cancel_flag();
  auto ask = [&](copilot::CopilotRequest r) {
    auto call = std::async(std::launch::async, [&] { return model.stream_structured(r, *cancel, nullptr); });
    auto started = std::get<mock_signal::ModelStarted>(h.next());
    h.clock->advance_to(started.completion_us);
    EXPECT_EQ(h.next(), MockSignal(mock_signal::Completed{r.evidence_revision}));
    auto draft = call.get();
    EXPECT_TRUE(draft);
    return std::pair(started, draft.value_or(copilot::NudgeDraft{}));
  };
  // The evidence line is missing: the text rule cannot answer; the final rule does.
  auto [s1, d1] = ask(request(1, copilot::UpdateKind::Final, "", false));
  EXPECT_EQ(d1.text, "final");
  auto [s2, d2] = ask(request(2, copilot::UpdateKind::Partial, "We APPROVE  it"));
  EXPECT_EQ(d2.text, "from text");
  // Both used: the default Hold after 40 ms of logical time.
  const std::uint64_t before = h.clock->now_us();
  auto [s3, d3] = ask(request(3, copilot::UpdateKind::Final, "We approve it"));
  EXPECT_EQ(s3.completion_us, before + 40'000);
  EXPECT_FALSE(s3.first_token_us);
  EXPECT_EQ(d3, default_mock_draft());
  EXPECT_EQ(d3.kind, copilot::NudgeKind::Hold);
}

TEST(ScriptedModel, StrategyRulesByReasonAndNewestFinal) {
  Harness h;
  MockStrategyRule cadence;
  cadence.cue.reason = copilot::StrategyRefreshReason::Cadence;
  cadence.state.open_threads = {"From cadence"};
  MockStrategyRule pricing;
  pricing.cue.text_contains = "pricing";
  pricing.state.open_threads = {"Pricing owner"};
  auto model = h.model({}, {cadence, pricing});
  auto cancel = coach::make_cancel_flag();

  copilot::StrategyRequest r;
  r.evidence_revision = 7;
  copilot::CopilotUtterance final_line;
  final_line.update_kind = copilot::UpdateKind::Final;
  final_line.text = "Pricing is open";
  copilot::CopilotUtterance partial_line = final_line;
  partial_line.update_kind = copilot::UpdateKind::Partial;
  partial_line.text = "something else";
  r.transcript = {final_line, partial_line};  // the newest final, not the newest line

  auto first = model.refresh_strategy(r, *cancel);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->open_threads, std::vector<std::string>{"Pricing owner"});
  EXPECT_EQ(first->evidence_revision, 7u);
  r.refresh_reason = copilot::StrategyRefreshReason::Cadence;
  EXPECT_EQ(model.refresh_strategy(r, *cancel)->open_threads, std::vector<std::string>{"From cadence"});
  // Both used: the request's own heuristic.
  auto heuristic = model.refresh_strategy(r, *cancel);
  ASSERT_TRUE(heuristic);
  EXPECT_EQ(*heuristic, copilot::StrategyState::from_draft(r.heuristic_draft(), 7));
  cancel->store(true);
  EXPECT_EQ(model.refresh_strategy(r, *cancel).error().text(), "copilot model request cancelled");
}

TEST(ScriptedModel, FixedIdentityAndSyntheticGrounding) {
  Harness h;
  auto a = h.model({});
  auto b = h.model({rule(1, 2, "x")});
  for (const ScriptedCopilotModel* m : {&a, &b}) {
    EXPECT_EQ(m->provider_id(), "mock");
    EXPECT_EQ(m->model_name(), "scripted-v1");
    EXPECT_TRUE(m->prewarm());
    EXPECT_EQ(m->locality(), coach::ModelLocality::LocalService);
    EXPECT_EQ(m->context_tokens(), 4096u);
    const auto health = m->health();
    EXPECT_EQ(health.provider, "mock");
    EXPECT_EQ(health.detail, "deterministic no-network fixture provider");
    EXPECT_EQ(health.state, coach::ProviderState::Ready);
    EXPECT_EQ(health.checked_at, h.clock->utc_now());
  }
  auto card = ScriptedGrounding().refresh("pricing");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->relevant_excerpts, std::vector<std::string>{"Synthetic grounding for pricing"});
  EXPECT_EQ(card->rendered, "Synthetic unrestricted grounding for: pricing");
  EXPECT_TRUE(card->people.empty());
}

}  // namespace scripted_test
