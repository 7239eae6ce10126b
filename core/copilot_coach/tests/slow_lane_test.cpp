#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/copilot_coach/runner.hpp"
#include "scripted_model.hpp"

namespace slow_lane_test {

namespace copilot = orvane::copilot;
using namespace orvane::copilot_coach;
using namespace std::chrono_literals;

// A grounding source that answers a fixed card (or fails) and keeps the queries.
class FakeGrounding final : public GroundingSource {
 public:
  std::expected<BattleCard, BattleCardError> refresh(std::string_view query) const override {
    std::lock_guard lock(mutex_);
    queries_.emplace_back(query);
    if (fail_) return std::unexpected(BattleCardError{"graph context: worker gone"});
    BattleCard card;
    card.people = {"Ana — 3 prior meetings; topics: pricing"};
    card.rendered = "## People\n- Ana — 3 prior meetings; topics: pricing\n\n";
    return card;
  }
  void fail(bool f) {
    std::lock_guard lock(mutex_);
    fail_ = f;
  }
  std::vector<std::string> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> queries_;
  bool fail_ = false;
};

struct Lane {
  std::shared_ptr<scripted::ScriptedModel> model = std::make_shared<scripted::ScriptedModel>();
  std::shared_ptr<FakeCopilotClock> clock = std::make_shared<FakeCopilotClock>();
  std::shared_ptr<FakeGrounding> grounding = std::make_shared<FakeGrounding>();
  std::unique_ptr<CopilotRunner> runner;
  std::vector<CopilotEvent> seen;
  std::uint64_t revision = 0;

  explicit Lane(bool with_grounding = true) {
    runner = CopilotRunner::start_with_clock(model, NudgePolicy::for_mode(12000, copilot::MeetingMode::Generic), 0ns,
                                             clock, with_grounding ? grounding : nullptr, DepthIntervals{});
  }

  // Submits one final utterance and waits until the slow lane has processed it.
  void final_said(const std::string& text, std::vector<copilot::CopilotUtterance> before = {}) {
    copilot::CopilotRequest r;
    r.goal = "renew the contract";
    r.session_epoch = runner->session_epoch();
    r.evidence_revision = ++revision;
    r.evidence_utterance_sequence = revision;
    r.evidence_utterance_revision = 1;
    r.update_kind = copilot::UpdateKind::Final;
    r.transcript = std::move(before);
    copilot::CopilotUtterance u;
    u.utterance_sequence = revision;
    u.revision = 1;
    u.text = text;
    r.transcript.push_back(u);
    ASSERT_EQ(runner->submit(std::move(r)), SubmitOutcome::Queued);
    // The fast lane only tries the depth lock: keep off it until the model has the request.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (model->requests().size() < revision && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    while (runner->depth_snapshot().latest_processed_revision != revision && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(runner->depth_snapshot().latest_processed_revision, std::optional(revision));
    while (auto e = runner->try_recv()) seen.push_back(*e);
  }

  // The slow lane's events in the order seen, as short words.
  std::vector<std::string> slow_events() const {
    std::vector<std::string> out;
    for (const auto& e : seen) {
      if (std::holds_alternative<runner_event::TopicShift>(e)) out.push_back("shift");
      if (std::holds_alternative<runner_event::GroundingRefreshed>(e)) out.push_back("grounding");
      if (const auto* s = std::get_if<runner_event::StrategyRefreshed>(&e))
        out.push_back(std::string("strategy:") + std::string(copilot::refresh_reason_text(s->reason)));
      if (const auto* s = std::get_if<runner_event::SlowLaneError>(&e)) out.push_back(s->text);
    }
    return out;
  }
};

TEST(CopilotSlowLane, FirstFinalSeedsThenShiftsRefreshBoth) {
  Lane lane;
  lane.final_said("Okay, sounds good to me.");
  EXPECT_EQ(lane.slow_events(), (std::vector<std::string>{"grounding", "strategy:initial"}));
  lane.seen.clear();

  lane.final_said("budget pricing renewal vendor");  // seeds the detector; nothing due
  lane.final_said("Moving on, the security review needs owners");
  EXPECT_EQ(lane.slow_events(), (std::vector<std::string>{"shift", "grounding", "strategy:topic_shift"}));
  lane.seen.clear();

  lane.final_said("We agreed to ship the security review first");
  EXPECT_EQ(lane.slow_events(), std::vector<std::string>{"strategy:decisive_final"});
  lane.seen.clear();

  lane.clock->advance(60s);
  lane.final_said("security owners review ship planning");
  EXPECT_EQ(lane.slow_events(), (std::vector<std::string>{"grounding", "strategy:cadence"}));

  auto depth = lane.runner->depth_snapshot();
  EXPECT_EQ(depth.topic_shifts, 1u);
  EXPECT_EQ(depth.topic_shift_revisions, std::vector<std::uint64_t>{3});
  EXPECT_EQ(depth.decisive_finals, 1u);
  EXPECT_EQ(depth.strategy_updates, 4u);
  EXPECT_EQ(depth.grounding_refreshes, 3u);
  EXPECT_EQ(depth.last_strategy_reason, copilot::StrategyRefreshReason::Cadence);
  EXPECT_EQ(depth.strategy_update_revisions, (std::vector<std::uint64_t>{1, 3, 4, 5}));
}

TEST(CopilotSlowLane, TheCardAndStrategyTravelInTheNextRequest) {
  Lane lane;
  lane.final_said("budget pricing renewal vendor");
  lane.final_said("budget pricing renewal contract");
  auto requests = lane.model->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].battle_card, "## People\n- Ana — 3 prior meetings; topics: pricing\n\n");
  EXPECT_EQ(requests[1].strategy_state, lane.runner->depth_snapshot().latest_strategy);
}

TEST(CopilotSlowLane, GroundingQueries) {
  Lane lane;
  copilot::CopilotUtterance older;
  older.utterance_sequence = 0;
  older.text = "Vendor shortlist, pricing!";
  lane.final_said("ok", {older});
  lane.clock->advance(20s);
  lane.final_said("");  // no keywords anywhere: the goal
  EXPECT_EQ(lane.grounding->queries(), (std::vector<std::string>{"pricing shortlist vendor", "renew the contract"}));
}

TEST(CopilotSlowLane, FailuresAreReportedAndKept) {
  Lane lane;
  lane.grounding->fail(true);
  lane.model->push_strategy({std::unexpected(ModelError{"the model server went away", ModelErrorKind::Unavailable})});
  lane.final_said("budget pricing renewal vendor");
  EXPECT_EQ(lane.slow_events(),
            (std::vector<std::string>{"grounding refresh: battle-card sources were unavailable: graph context: worker gone",
                                      "strategy refresh: the model server went away"}));
  auto depth = lane.runner->depth_snapshot();
  EXPECT_EQ(depth.last_grounding_error, "battle-card sources were unavailable: graph context: worker gone");
  EXPECT_EQ(depth.last_strategy_error, "the model server went away");
  EXPECT_EQ(depth.strategy_updates, 0u);
}

TEST(CopilotSlowLane, WithoutAGroundingSourceNoCardIsEverReported) {
  Lane lane(false);
  lane.final_said("budget pricing renewal vendor");
  lane.final_said("Moving on, the security review needs owners");
  EXPECT_EQ(lane.slow_events(), (std::vector<std::string>{"strategy:initial", "shift", "strategy:topic_shift"}));
}

}  // namespace slow_lane_test
